// The module's fixed identifiers and the registration record of its one processing object.
#pragma once

#include "platform/audio_engine.h"

// Class identifier of the effect, {AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}.
inline constexpr CLSID CLSID_TARVOKQXAPOGFX = {
    0xAA0B903A, 0x42B1, 0x4CD3, {0xBC, 0xCB, 0xA6, 0xC8, 0xE1, 0x52, 0x65, 0xBE}};

// The module's AppID, {4B6E144D-085B-4222-8BE2-17A94711FBFF}.
inline constexpr GUID APPID_TARVOKQXAPO = {
    0x4B6E144D, 0x085B, 0x4222, {0x8B, 0xE2, 0x17, 0xA9, 0x47, 0x11, 0xFB, 0xFF}};

// The module's type library, {2E95F9A0-CEDB-49D3-8FAF-05AE6E667DEE}.
inline constexpr GUID LIBID_TARVOKQXAPODlllib = {
    0x2E95F9A0, 0xCEDB, 0x49D3, {0x8F, 0xAF, 0x05, 0xAE, 0x6E, 0x66, 0x7D, 0xEE}};

// The effect's registration record: one instance for the module, filled at load, read by format
// negotiation (flags, connection limits) and by registration (the registry values). Never written
// after load, so any thread may read it.
extern APO_REG_PROPERTIES effectRegistrationProperties;
