#include "apo/host/registration_properties.h"

// Constant-initialised, so it is complete before any code of the module runs. A text longer than
// its 256-character field does not compile.
RT_DATA_SECTION APO_REG_PROPERTIES effectRegistrationProperties = {
    CLSID_TARVOKQXAPOGFX,
    static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_SAMPLESPERFRAME_MUST_MATCH |
                          APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH),
    WIDE("CTARVOKQXAPOGFX"),
    WIDE("Copyright (c) Mirelund. All rights reserved."),
    1,           // u32MajorVersion
    0,           // u32MinorVersion
    1,           // u32MinInputConnections
    1,           // u32MaxInputConnections
    1,           // u32MinOutputConnections
    1,           // u32MaxOutputConnections
    0xFFFFFFFF,  // u32MaxInstances
    1,           // u32NumAPOInterfaces
    {{0xFD7F2B29, 0x24D0, 0x4B5C, {0xB1, 0x77, 0x59, 0x2C, 0x39, 0xF9, 0xCA, 0x10}}},  // IAudioProcessingObject
};
