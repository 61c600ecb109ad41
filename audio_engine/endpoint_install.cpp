/*
 * Puts the effect into an endpoint's registry slots and takes it out again, keeping a record under
 * the product's own key of what each value held before. InstallEffect reads the endpoint and its
 * record, picks a slot, and passes its endpoint value changes through RecordAndWrite, which saves
 * the old value ahead of the new one. UninstallEffect replays that record through Restore and
 * deletes it last. A failed first install uses the same Restore to roll back. The record is thus
 * the shared state: code that changes an endpoint value without recording it leaves something that
 * uninstall cannot undo.
 */
#include "audio_engine/endpoint_install.h"

#include <algorithm>
#include <utility>

#include "audio_engine/effect_module.h"
#include "audio_engine/failure.h"
#include "audio_engine/registry_access.h"
#include "audio_engine/system_key.h"

namespace tarvok {
namespace {

std::string Text(const WideString& text) { return platform::Utf16ToUtf8(text); }

// One of the endpoint's two stores as a record keeps it: the values written there and what each
// held before.
struct RecordedStore {
  WideString recordPath;             // the record's key for this store
  WideString storePath;              // the endpoint's key
  std::vector<WideString> written;   // names written, in order
  // Ignores case because registry value names do; otherwise one value could be recorded twice, the
  // second time with the effect's own data as its old state.
  bool Wrote(const WideString& name) const {
    return std::any_of(written.begin(), written.end(),
                       [&](const WideString& other) { return StrCmpIW(other.c_str(), name.c_str()) == 0; });
  }
};

std::vector<WideString> ReadNames(const WideString& path) {
  const StoredValue list = ReadStoredValue(HKEY_LOCAL_MACHINE, path, kRecordWrittenValue.Wide());
  std::vector<WideString> names;
  if (!list.present || list.type != REG_MULTI_SZ) return names;
  WideString current;
  // Puts each UTF-16 unit together from two bytes, low byte first: 0x41 0x00 becomes 0x0041, "A".
  // Stepping while i + 1 is in range keeps an odd last byte from being read as half a unit. An
  // empty name marks the end of the list.
  for (size_t i = 0; i + 1 < list.data.size(); i += 2) {
    const WCHAR character = static_cast<WCHAR>(list.data[i] | (list.data[i + 1] << 8));
    if (character != 0) {
      current += character;
    } else if (!current.empty()) {
      names.push_back(current);
      current.clear();
    } else {
      break;
    }
  }
  return names;
}

RecordedStore ReadRecordedStore(const WideString& recordPath, const WideString& storePath, bool fxStore) {
  // Without a record key the list comes back empty, so the store starts with nothing written and
  // Restore has nothing to do.
  RecordedStore store{recordPath, storePath, ReadNames(recordPath)};
  // A record from before the list: install wrote the post-mix slot and the speaker mode.
  if (fxStore && store.written.empty() && KeyExists(HKEY_LOCAL_MACHINE, recordPath) &&
      !ReadStoredValue(HKEY_LOCAL_MACHINE, recordPath, kRecordSlotValue.Wide()).present) {
    store.written = {SlotValueName(kLegacyPostMixSlot), kSpeakerModeValue.Wide()};
  }
  return store;
}

WideString Rooted(const WideString& recordPath, const WCHAR* sub) { return recordPath + WIDE("\\") + sub; }

void WriteRecordValue(const WideString& path, const WideString& name, const StoredValue& value) {
  RegistryKey key = RegistryKey::CreateForWriting(HKEY_LOCAL_MACHINE, path);
  const LSTATUS status =
      RegSetValueExW(key.Get(), name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
  if (status != ERROR_SUCCESS) {
    throw Failure(RegistryPathText(HKEY_LOCAL_MACHINE, path) + ": cannot write the install record (error " +
                  std::to_string(status) + ")");
  }
}

// A key of the product's own that holds nothing any more goes (the maker's too).
void DeleteIfEmpty(const WideString& path) {
  RegistryKey key = RegistryKey::OpenForReading(HKEY_LOCAL_MACHINE, path);
  if (!key) return;
  WCHAR name[256];
  DWORD length = 256;
  // Only ERROR_NO_MORE_ITEMS proves that the key has no values. Any other answer, including a name
  // too long for the buffer, counts as a value and keeps the key.
  const bool hasValue = RegEnumValueW(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                        ERROR_NO_MORE_ITEMS;
  // Lets go of the handle first, since Windows removes a deleted key only once its last handle is
  // closed.
  key = RegistryKey();
  if (!hasValue) RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());  // refused while subkeys are left
}

void DeleteEmptyProductKeys() {
  // Goes through the keys in this order so that one which loses its last subkey in an earlier step
  // can be deleted in a later one.
  for (const WCHAR* path : {kInstallRecordsKeyPath.Wide(), kProductKeyPath.Wide(), kMakerKeyPath.Wide()}) {
    DeleteIfEmpty(path);
  }
}

// Records what `name` of `store` holds unless an earlier install did, then writes `value`.
void RecordAndWrite(RecordedStore& store, SystemKey& key, const WideString& name, const StoredValue& value,
                    EndpointChange& change, const std::string& what) {
  const StoredValue before = ReadStoredValue(HKEY_LOCAL_MACHINE, store.storePath, name);
  // A name already recorded keeps its first saved value; on a repeated install the endpoint holds
  // the effect's own data, which must not replace the driver's.
  if (!store.Wrote(name)) {
    // The old value is saved before its name joins the list, and both before the endpoint is
    // touched. A listed name without a saved value means that the value was absent, so the reverse
    // order could turn an interrupted install into a lost driver value.
    if (before.present) WriteRecordValue(store.recordPath, name, before);
    store.written.push_back(name);
    WriteRecordValue(store.recordPath, kRecordWrittenValue.Wide(), MultiStringValue(store.written));
  }
  // Equal means the same presence, type and bytes. The name has been recorded by now even though
  // nothing is written.
  if (before == value) return;
  key.Set(name, value);
  change.changes.push_back(what + ": " + DescribeValue(before) + " -> " + DescribeValue(value));
}

// Puts back every value the record lists; the first refusal throws.
void Restore(const RecordedStore& store, EndpointChange* change, const std::string& storeName) {
  SystemKey key(store.storePath);
  // With the endpoint's key gone, for instance after the device was removed, there is nothing to
  // put back, and this is not an error.
  if (!KeyExists(HKEY_LOCAL_MACHINE, store.storePath)) return;
  for (const WideString& name : store.written) {
    // A listed name with no saved value reads as absent here, and that absence is the state handed
    // to Set.
    const StoredValue before = ReadStoredValue(HKEY_LOCAL_MACHINE, store.recordPath, name);
    const StoredValue now = ReadStoredValue(HKEY_LOCAL_MACHINE, store.storePath, name);
    // Skipping values that already match makes a second run after a partial failure carry on with
    // the rest, and keeps them out of the change list.
    if (now == before) continue;
    key.Set(name, before);
    if (change != nullptr) {
      change->changes.push_back(storeName + " " + Text(name) + ": " + DescribeValue(now) + " -> " +
                                DescribeValue(before));
    }
  }
}

bool IsDriverClass(const std::optional<CLSID>& clsid) {
  // An empty slot, the system's standard effect and the effect itself do not count, so none of
  // them is recorded as a driver effect to wrap.
  return clsid && *clsid != kStandardEffectClsid && *clsid != kEffectClsid;
}

}  // namespace

InstallRecord ReadInstallRecord(const WideString& endpointGuid) {
  const WideString path = InstallRecordKeyPath(endpointGuid);
  InstallRecord record;
  record.exists = KeyExists(HKEY_LOCAL_MACHINE, path);
  if (!record.exists) return record;
  // Zero means that the record has no slot value; InstallEffect then looks for the effect in the
  // legacy post-mix slot.
  record.slot = static_cast<int>(ReadDword(HKEY_LOCAL_MACHINE, path, kRecordSlotValue.Wide()).value_or(0));
  const auto wrapped = ClassOf(ReadStoredValue(HKEY_LOCAL_MACHINE, path, kRecordWrappedEffectValue.Wide()));
  if (wrapped) record.wrapped = ClassText(*wrapped);
  record.createdKey = ReadDword(HKEY_LOCAL_MACHINE, path, kRecordCreatedKeyValue.Wide()).value_or(0) == 1;
  return record;
}

std::vector<WideString> InstalledEndpoints() { return SubkeyNames(HKEY_LOCAL_MACHINE, kInstallRecordsKeyPath.Wide()); }

EndpointChange InstallEffect(const WideString& endpointGuid, bool enableEnhancements) {
  EndpointChange change;
  change.endpoint = Text(endpointGuid);
  const WideString recordPath = InstallRecordKeyPath(endpointGuid);
  const WideString fxPath = EndpointFxPropertiesKeyPath(endpointGuid);
  const WideString propertiesPath = EndpointPropertiesKeyPath(endpointGuid);
  const WideString ours = ClassText(kEffectClsid);
  // A snapshot from before the first write. The slot choice, the driver's class list and the
  // rollback all use it, so it must not be read again later: hasFxProperties would then be true
  // for a key made by this very call.
  EndpointEffects effects = ReadEndpointEffects(endpointGuid);

  // A record whose slot no longer names the effect is out of date (a driver update rewrote the
  // endpoint's effects since): what the endpoint holds now is what uninstall is to bring back.
  InstallRecord record = ReadInstallRecord(endpointGuid);
  if (record.exists) {
    const std::vector<int> naming = effects.SlotsNaming(kEffectClsid);
    const bool current = std::find(naming.begin(), naming.end(),
                                   record.slot != 0 ? record.slot : kLegacyPostMixSlot) != naming.end();
    if (!current) {
      // Deletes the whole tree, including the subkey for the second store. It has to happen before
      // ReadRecordedStore below, or the outdated names would count as already written and the
      // present values would not be saved.
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, recordPath.c_str());
      change.notes.push_back("the endpoint's effects changed since the last install (a driver update?); "
                             "its record was made again from what the endpoint holds now");
      record = InstallRecord();
    }
  }
  const bool newRecord = !record.exists;
  RecordedStore fx = ReadRecordedStore(recordPath, fxPath, true);
  RecordedStore properties =
      ReadRecordedStore(Rooted(recordPath, kEndpointPropertiesKeyName.Wide()), propertiesPath, false);
  // A repeated install stays with the slot in its record. Choosing anew could put the effect into
  // a second slot while the first still names it.
  const int slot = record.exists && record.slot != 0 ? record.slot : effects.InstallSlot();

  try {
    SystemKey fxKey(fxPath);
    if (!effects.hasFxProperties) {
      // Noted before the key is made, so a stop between the two steps still leaves uninstall
      // knowing where the key came from. A repeated install finds the key present and leaves the
      // note as it is.
      WriteRecordValue(recordPath, kRecordCreatedKeyValue.Wide(), DwordValue(1));
      fxKey.Create();
      change.changes.push_back(std::string("made the key ") + kEndpointFxPropertiesKeyName.Text());
    }
    WriteRecordValue(recordPath, kRecordSlotValue.Wide(), DwordValue(static_cast<DWORD>(slot)));
    const EffectSlot& target = effects.Slot(slot);
    if (slot == kLegacyPostMixSlot) {
      const auto replaced = ClassOf(target.stored);
      // The class has to be taken from the slot now, because the write below replaces it with the
      // effect's own.
      if (IsDriverClass(replaced) && !fx.Wrote(SlotValueName(slot))) {
        WriteRecordValue(recordPath, kRecordWrappedEffectValue.Wide(), StringValue(ClassText(*replaced)));
        change.notes.push_back("the driver's " + Text(ClassText(*replaced)) +
                               " was in the post-mix slot: the effect runs it first, in place of the system's "
                               "standard effect");
      }
      RecordAndWrite(fx, fxKey, SlotValueName(slot), StringValue(ours), change, SlotName(slot));
    } else {
      // Ours first, then the driver's list as it runs today (the single slot's class without a list).
      const EffectSlot& source = target.stored.present ? target : effects.Slot(kEndpointSlot);
      std::vector<WideString> list{ours};
      for (const WideString& clsid : source.classes) {
        if (clsid != ours) list.push_back(clsid);
      }
      if (list.size() > 1) {
        std::string after;
        for (size_t i = 1; i < list.size(); ++i) after += " " + Text(list[i]);
        change.notes.push_back("after the effect run the driver's" + after + " (from its " + SlotName(source.id) + ")");
      }
      RecordAndWrite(fx, fxKey, SlotValueName(slot), MultiStringValue(list), change, SlotName(slot));
    }
    RecordAndWrite(fx, fxKey, kSpeakerModeValue.Wide(), DwordValue(kSpeakerModeAllowing), change, "speaker mode");
    if (enableEnhancements) {
      SystemKey propertiesKey(propertiesPath);
      // The flag can stand in either store, so both are checked, each with its own part of the
      // record. A flag that is absent or zero is neither recorded nor written.
      for (auto [store, key] : {std::pair{&fx, &fxKey}, std::pair{&properties, &propertiesKey}}) {
        const auto flag = ReadDword(HKEY_LOCAL_MACHINE, store->storePath, kDisableEnhancementsValue.Wide());
        if (flag && *flag != 0) {
          RecordAndWrite(*store, *key, kDisableEnhancementsValue.Wide(), DwordValue(0), change, "\"Disable all enhancements\"");
        }
      }
    } else if (effects.enhancementsDisabled) {
      change.notes.push_back("enhancements are disabled on this endpoint, so the audio engine loads no effect "
                             "there: tarvok install --enable-enhancements clears that");
    }
  } catch (...) {
    // A first install puts the endpoint back and leaves no record. A repeated one keeps the
    // record, which still holds what the endpoint had before the first: uninstall restores it.
    if (newRecord) {
      // Restore gets no change list here, since the caller receives the exception and not an
      // EndpointChange.
      try {
        Restore(fx, nullptr, "");
        Restore(properties, nullptr, "");
        // Only for a key that was missing when this call began, and only while it is empty, so
        // values that something else put there survive.
        if (!effects.hasFxProperties) SystemKey(fxPath).DeleteIfEmpty();
      } catch (const Failure&) {
        // The first failure is the one to report.
      }
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, recordPath.c_str());
      DeleteEmptyProductKeys();
    }
    // The inner handler has finished by now, so this passes on the exception that stopped the
    // install, not one from the rollback.
    throw;
  }
  if (change.changes.empty()) change.changes.push_back("nothing to change: the effect was installed there already");
  return change;
}

EndpointChange UninstallEffect(const WideString& endpointGuid) {
  EndpointChange change;
  change.endpoint = Text(endpointGuid);
  const WideString recordPath = InstallRecordKeyPath(endpointGuid);
  const InstallRecord record = ReadInstallRecord(endpointGuid);
  if (!record.exists) {
    throw Failure(Text(endpointGuid) + ": the effect was not installed there by tarvok (no record under " +
                  RegistryPathText(HKEY_LOCAL_MACHINE, recordPath) + "); nothing to restore");
  }
  const WideString fxPath = EndpointFxPropertiesKeyPath(endpointGuid);
  // Both restores come before the record is deleted. If a write is refused, the exception leaves
  // the record in place and uninstall can be run again.
  Restore(ReadRecordedStore(recordPath, fxPath, true), &change, kEndpointFxPropertiesKeyName.Text());
  Restore(ReadRecordedStore(Rooted(recordPath, kEndpointPropertiesKeyName.Wide()),
                            EndpointPropertiesKeyPath(endpointGuid), false),
          &change, kEndpointPropertiesKeyName.Text());
  if (record.createdKey) {
    // False covers two cases: the key is already gone, which needs no word, or it still exists,
    // which is told in a note.
    if (SystemKey(fxPath).DeleteIfEmpty()) {
      change.changes.push_back(std::string("removed the key ") + kEndpointFxPropertiesKeyName.Text() + " that install made");
    } else if (KeyExists(HKEY_LOCAL_MACHINE, fxPath)) {
      change.notes.push_back(std::string("the key ") + kEndpointFxPropertiesKeyName.Text() +
                             " that install made stays: it holds values written since");
    }
  }
  // The last step that depends on the record; from here on the old values exist only in the
  // endpoint's own keys.
  const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, recordPath.c_str());
  if (status != ERROR_SUCCESS) {
    throw Failure(RegistryPathText(HKEY_LOCAL_MACHINE, recordPath) + ": cannot remove the install record (error " +
                  std::to_string(status) + ")");
  }
  DeleteEmptyProductKeys();
  if (change.changes.empty()) change.changes.push_back("nothing to put back: the endpoint held what it held before");
  return change;
}

}  // namespace tarvok
