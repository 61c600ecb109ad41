// The test controls of the standard enhancements effect stand-in.
#include "platform/testing.h"
#include "standard_effect_state.h"

namespace platform::detail {

namespace {
// Constant-initialised, so that the real-time path reads it without an initialisation guard.
constinit StandardEffectState state;
}  // namespace

// The single access point to the state, shared by the effect's code and the test controls below.
StandardEffectState& StandardEffect() { return state; }

}  // namespace platform::detail

namespace platform::testing {

// Fields are stored one at a time, so a concurrent call may see a mix of old and new settings.
// Existing effects are affected as well: a new gain applies from the next processing call that
// loads it, whereas the registered flag matters just at creation.
void SetStandardEffectBehaviour(const StandardEffectBehaviour& behaviour) {
  detail::StandardEffectState& state = detail::StandardEffect();
  state.registered.store(behaviour.registered);
  state.initializeResult.store(behaviour.initializeResult);
  state.lockResult.store(behaviour.lockResult);
  state.unlockResult.store(behaviour.unlockResult);
  state.gain.store(behaviour.gain);
  state.latency.store(behaviour.latency);
  state.scribbleOutputProperties.store(behaviour.scribbleOutputProperties);
}

StandardEffectBehaviour GetStandardEffectBehaviour() {
  detail::StandardEffectState& state = detail::StandardEffect();
  StandardEffectBehaviour behaviour;
  behaviour.registered = state.registered.load();
  behaviour.initializeResult = state.initializeResult.load();
  behaviour.lockResult = state.lockResult.load();
  behaviour.unlockResult = state.unlockResult.load();
  behaviour.gain = state.gain.load();
  behaviour.latency = state.latency.load();
  behaviour.scribbleOutputProperties = state.scribbleOutputProperties.load();
  return behaviour;
}

StandardEffectCalls GetStandardEffectCalls() {
  detail::StandardEffectState& state = detail::StandardEffect();
  // The initializers are positional, so their order must follow the member order of
  // StandardEffectCalls.
  return StandardEffectCalls{state.created.load(), state.initialize.load(), state.lock.load(),
                             state.unlock.load(),  state.process.load(),    state.getLatency.load(),
                             state.live.load()};
}

// Restores default behaviour and zeroes the call counters, but leaves the live count alone because
// it tracks objects that still exist. Zeroing it with two alive would put it out of step once
// their destructors each subtract one.
void ResetStandardEffect() {
  SetStandardEffectBehaviour(StandardEffectBehaviour{});
  detail::StandardEffectState& state = detail::StandardEffect();
  state.created.store(0);
  state.initialize.store(0);
  state.lock.store(0);
  state.unlock.store(0);
  state.process.store(0);
  state.getLatency.store(0);
}

}  // namespace platform::testing
