// The audio engine's processing-object interfaces and structures, its real-time memory, and the
// identifiers of the system's standard enhancements effect.
#pragma once

#include "platform/com.h"
#include "platform/mmdevice.h"

#if defined(_WIN32)
// The toolchain has the wave formats and the processing objects' buffer types; the rest of the
// audio engine's declarations below are ours on both platforms.
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#include <audioapotypes.h>
#else

// ---- Wave formats (byte-packed, as in the platform's headers) ---------------------------------

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
// With this tag the structure is the head of a WAVEFORMATEXTENSIBLE, and the sample type has to be
// read from SubFormat.
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
// The fields add up to 18 bytes; with natural alignment the compiler would pad the structure to 20
// and move whatever follows it.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // For uncompressed audio this is nSamplesPerSec times nBlockAlign: stereo 32-bit float at 48000
  // has 8-byte frames, hence 384000.
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Counts the bytes that follow this structure, not its own size: 22 for a WAVEFORMATEXTENSIBLE,
  // which is 40 - 18.
  WORD cbSize;
};

// Format comes first so that a WAVEFORMATEX pointer can be cast to this type, once the tag and
// cbSize show that the rest is there.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

// The first field of each identifier repeats the matching format tag, 1 for PCM and 3 for float.
extern "C" const GUID KSDATAFORMAT_SUBTYPE_PCM;         // {00000001-0000-0010-8000-00AA00389B71}
extern "C" const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;  // {00000003-0000-0010-8000-00AA00389B71}

using HNSTIME = LONGLONG;

enum APO_BUFFER_FLAGS {
  BUFFER_INVALID = 0,
  BUFFER_VALID = 1,
  BUFFER_SILENT = 2,
};

// Describes one buffer for a single APOProcess call. The address is held as an integer and must be
// cast to the sample type agreed when the object was locked.
struct APO_CONNECTION_PROPERTY {
  UINT_PTR pBuffer;
  UINT32 u32ValidFrameCount;
  APO_BUFFER_FLAGS u32BufferFlags;
  UINT32 u32Signature;
};

#endif  // !_WIN32

// ---- Processing-object structures -----------------------------------------------------------

struct UNCOMPRESSEDAUDIOFORMAT {
  // Container and valid bits differ when samples are padded: 24-bit audio in 32-bit words has 4
  // container bytes and 24 valid bits.
  GUID guidFormatType;
  DWORD dwSamplesPerFrame;
  DWORD dwBytesPerSampleContainer;
  DWORD dwValidBitsPerSample;
  FLOAT fFramesPerSecond;
  DWORD dwChannelMask;
};

// These are separate bits that IsEqual can combine in `flags`; all three together make 0xE.
constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

// Callers reach these methods by their position in the method table, so the order of declaration
// is part of the binary interface here and in the interfaces below.
struct IAudioMediaType : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) = 0;
  virtual const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) = 0;

 protected:
  // Protected and not virtual: an interface pointer cannot be deleted, only released, and no
  // destructor entry is added to the method table.
  ~IAudioMediaType() = default;
};

enum APO_CONNECTION_BUFFER_TYPE {
  APO_CONNECTION_BUFFER_TYPE_ALLOCATED = 0,
  APO_CONNECTION_BUFFER_TYPE_EXTERNAL = 1,
  APO_CONNECTION_BUFFER_TYPE_DEPENDANT = 2,
};

// The letters read from the highest byte down: 0x41 'A', 0x43 'C', 0x44 'D', 0x53 'S'. In
// little-endian memory the bytes lie in the opposite order.
constexpr UINT32 APO_CONNECTION_DESCRIPTOR_SIGNATURE = 0x41434453;  // 'ACDS'
constexpr UINT32 APO_CONNECTION_PROPERTY_SIGNATURE = 0x41435053;    // 'ACPS'

// The lock-time counterpart of APO_CONNECTION_PROPERTY: it fixes the format and the largest frame
// count, while the property gives the frames valid in one call.
struct APO_CONNECTION_DESCRIPTOR {
  APO_CONNECTION_BUFFER_TYPE Type;
  UINT_PTR pBuffer;
  UINT32 u32MaxFrameCount;
  IAudioMediaType* pFormat;
  UINT32 u32Signature;
};

enum APO_FLAG {
  APO_FLAG_NONE = 0x0,
  APO_FLAG_INPLACE = 0x1,
  APO_FLAG_SAMPLESPERFRAME_MUST_MATCH = 0x2,
  APO_FLAG_FRAMESPERSECOND_MUST_MATCH = 0x4,
  APO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x8,
  APO_FLAG_MIXER = 0x10,
  // The three MUST_MATCH bits, 0x2 + 0x4 + 0x8; in-place processing is not included and has to be
  // added explicitly.
  APO_FLAG_DEFAULT = 0xE,
};

struct APO_REG_PROPERTIES {
  CLSID clsid;
  APO_FLAG Flags;
  WCHAR szFriendlyName[256];
  WCHAR szCopyrightInfo[256];
  UINT32 u32MajorVersion;
  UINT32 u32MinorVersion;
  UINT32 u32MinInputConnections;
  UINT32 u32MaxInputConnections;
  UINT32 u32MinOutputConnections;
  UINT32 u32MaxOutputConnections;
  UINT32 u32MaxInstances;
  UINT32 u32NumAPOInterfaces;
  // Declared with one element but sized by u32NumAPOInterfaces: a record with n interfaces needs
  // 16 * (n - 1) bytes beyond sizeof.
  IID iidAPOInterfaceList[1];
};
// 16 for the class, 4 for the flags, 1024 for the two names and 32 for the eight counters make
// 1076, plus 16 for one interface identifier. This holds only while WCHAR is two bytes wide.
static_assert(sizeof(APO_REG_PROPERTIES) == 1076 + 16);

// Stands at the head of the data given to Initialize, so the receiver can check size and class
// before casting to a larger structure such as APOInitSystemEffects.
struct APOInitBaseStruct {
  UINT32 cbSize;
  CLSID clsid;
};

struct APOInitSystemEffects {
  APOInitBaseStruct APOInit;
  IPropertyStore* pAPOEndpointProperties;
  IPropertyStore* pAPOSystemEffectsProperties;
  void* pReserved;
  IMMDeviceCollection* pDeviceCollection;
};

// ---- Processing-object interfaces -----------------------------------------------------------

struct IAudioProcessingObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  // The time is in units of 100 ns: a delay of 480 frames at 48000 per second is 10 ms, or 100000.
  virtual HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 dataSize, BYTE* data) = 0;
  // S_FALSE means that `supported` holds a suggested format instead of the requested one.
  // SUCCEEDED accepts that too, so callers must compare with S_OK to tell them apart.
  virtual HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* opposite,
                                                           IAudioMediaType* requested,
                                                           IAudioMediaType** supported) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* opposite,
                                                            IAudioMediaType* requested,
                                                            IAudioMediaType** supported) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* channelCount) = 0;

 protected:
  ~IAudioProcessingObject() = default;
};

struct IAudioProcessingObjectRT : IUnknown {
  // Runs on the audio thread against a deadline, so an implementation must not block or allocate.
  // It returns nothing, so a failure can show only in the output buffers and their flags.
  virtual void STDMETHODCALLTYPE APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs,
                                            UINT32 outputCount, APO_CONNECTION_PROPERTY** outputs) = 0;
  virtual UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 outputFrameCount) = 0;
  virtual UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 inputFrameCount) = 0;

 protected:
  ~IAudioProcessingObjectRT() = default;
};

struct IAudioProcessingObjectConfiguration : IUnknown {
  // The place to check formats and get memory, since APOProcess may do neither. Processing is
  // allowed only between this call and UnlockForProcess.
  virtual HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs,
                                                   UINT32 outputCount,
                                                   APO_CONNECTION_DESCRIPTOR** outputs) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockForProcess() = 0;

 protected:
  ~IAudioProcessingObjectConfiguration() = default;
};

// Adds no methods: an object shows that it is a system effect simply by answering QueryInterface
// for this identifier.
struct IAudioSystemEffects : IUnknown {
 protected:
  ~IAudioSystemEffects() = default;
};

extern "C" const IID IID_IAudioProcessingObject;               // {FD7F2B29-24D0-4B5C-B177-592C39F9CA10}
extern "C" const IID IID_IAudioProcessingObjectRT;             // {9E1D6A6D-DDBC-4E95-A4C7-AD64BA37846C}
extern "C" const IID IID_IAudioProcessingObjectConfiguration;  // {0E5ED805-ABA6-49C3-8F9A-2B8C889C4FA8}
extern "C" const IID IID_IAudioSystemEffects;                  // {5FA00F27-ADD6-499A-8A9D-6B98521FA75B}
extern "C" const IID IID_IAudioMediaType;                      // {4E997F73-B71F-4798-873B-ED7DFCF15B4D}

// The top bit is set in each of these codes, so FAILED holds for them. The value exceeds the
// largest signed 32-bit number, hence the unsigned literal and the cast.
constexpr HRESULT APOERR_ALREADY_INITIALIZED = static_cast<HRESULT>(0x887D0001u);
constexpr HRESULT APOERR_NOT_INITIALIZED = static_cast<HRESULT>(0x887D0002u);
constexpr HRESULT APOERR_FORMAT_NOT_SUPPORTED = static_cast<HRESULT>(0x887D0003u);
constexpr HRESULT APOERR_INVALID_APO_CLSID = static_cast<HRESULT>(0x887D0004u);
constexpr HRESULT APOERR_BUFFERS_OVERLAP = static_cast<HRESULT>(0x887D0005u);
constexpr HRESULT APOERR_ALREADY_UNLOCKED = static_cast<HRESULT>(0x887D0006u);
constexpr HRESULT APOERR_NUM_CONNECTIONS_INVALID = static_cast<HRESULT>(0x887D0007u);
constexpr HRESULT APOERR_INVALID_OUTPUT_MAXFRAMECOUNT = static_cast<HRESULT>(0x887D0008u);
constexpr HRESULT APOERR_INVALID_CONNECTION_FORMAT = static_cast<HRESULT>(0x887D0009u);
constexpr HRESULT APOERR_APO_LOCKED = static_cast<HRESULT>(0x887D000Au);

// ---- Real-time memory (the audio engine's library; ours on both platforms) ------------------

extern "C" {
// A block of at least `size` bytes, 16-byte aligned, locked in memory where the system allows.
// E_OUTOFMEMORY (and a null pointer) when no memory can be had.
HRESULT AERT_Allocate(UINT32 size, void** block);
// Returns a block from AERT_Allocate; null is ignored.
void AERT_Free(void* block);
}

// The system's standard enhancements effect, which the effect wraps.
inline constexpr CLSID CLSID_StandardEnhancementsEffect = {
    0x637C490D, 0xEEE3, 0x4C0A, {0x97, 0x3F, 0x37, 0x19, 0x58, 0x80, 0x2D, 0xA2}};

// Places a real-time entry point or the registration record in the platform's named sections.
#if defined(_MSC_VER)
#define RT_CODE_SECTION __declspec(code_seg("RT_CODE"))
#define RT_DATA_SECTION __declspec(allocate("RT_DATA"))
#else
// Code and data need separate section names, because GCC reports a section type conflict when both
// are put in one.
#define RT_CODE_SECTION __attribute__((section("RT_CODE")))
#define RT_DATA_SECTION __attribute__((section("RT_DATA")))
#endif
