// The binding between libjpeg-turbo and the picture classes: one codec object with its hooks and
// working state (CodecContext), how codec failures and exceptions from callbacks reach C++ code,
// throttled progress, and the stream source and destination. Internal to jpeg/.
//
// How failures leave the codec. libjpeg's error_exit must not return, and a C++ exception must
// never unwind through libjpeg's C frames. So every codec call is made inside CodecCall, which
// sets a jump point first; error_exit, and any callback that caught an exception (a stream, a
// progress listener raising EAbort), longjmp back to it, and CodecCall then raises from an
// ordinary C++ frame: EJPEG with the codec's message code, or the callback's exception unchanged.
// A body given to CodecCall holds only trivially destructible locals, since a jump skips their
// destructors. The rule has no exception, destroying the codec included; a test reads the
// sources of this folder and lists any codec call outside it.
#pragma once

#include "jpeg/jpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <exception>
#include <string>
#include <type_traits>

#include <jpeglib.h>
#include <jerror.h>

// The progress record: the codec's fields first, so the codec's `progress` pointer reaches it.
struct CodecProgressRecord {
    jpeg_progress_mgr pub;
    TJPEGImage* owner;    // receives running notifications; none: CodecProgress does nothing
    int32_t lastPercent;  // PercentDone of the last running notification
    uint32_t lastTick;    // when CodecProgress last accepted a call; 0: not called yet
    int32_t lastRow;      // decoder's output_scanline at the last running notification
    const std::atomic<bool>* cancel;  // the owner's cancel flag, read at every call; none: no check
};

struct CodecContext {
    jpeg_error_mgr err;  // first, so that the codec's `err` pointer is also the context's address
    CodecProgressRecord progress;
    J_DCT_METHOD savedDctMethod;
    boolean savedTwoPassQuantize;
    J_DITHER_MODE savedDitherMode;
    union {
        jpeg_common_struct common;
        jpeg_compress_struct compress;
        jpeg_decompress_struct decompress;
    } codec;
    std::jmp_buf jump;
    std::exception_ptr pending;          // a callback's exception on its way out of the codec
    int warnings;                        // the codec's warnings since the context was set up
    char firstWarning[JMSG_LENGTH_MAX];  // the first of them in the codec's words

    CodecContext() { Zero(); }
    ~CodecContext();  // releases the codec object if an operation did not
    CodecContext(const CodecContext&) = delete;  // the codec points into the context
    CodecContext& operator=(const CodecContext&) = delete;
    void Zero();

    j_common_ptr Common() { return &codec.common; }
    j_compress_ptr Compressor() { return &codec.compress; }
    j_decompress_ptr Decompressor() { return &codec.decompress; }
};
static_assert(std::is_standard_layout_v<CodecContext>);

CodecContext& ContextOf(j_common_ptr cinfo);
inline CodecContext& ContextOf(j_decompress_ptr cinfo)
{
    return ContextOf(reinterpret_cast<j_common_ptr>(cinfo));
}
inline CodecContext& ContextOf(j_compress_ptr cinfo)
{
    return ContextOf(reinterpret_cast<j_common_ptr>(cinfo));
}

// Raises what made the codec jump back: the pending exception, else EJPEG(msg_code).
[[noreturn]] void RaiseCodecFailure(CodecContext& ctx);

// Runs body, which calls the codec; see the top of this file.
template <class Body>
void CodecCall(CodecContext& ctx, Body&& body)
{
    if (setjmp(ctx.jump) == 0) {
        body();
        return;
    }
    RaiseCodecFailure(ctx);
}

// Inside a codec callback: runs f and, if it throws, carries the exception out of the codec.
template <class F>
void ProtectCallback(j_common_ptr cinfo, F&& f)
{
    bool failed = false;
    try {
        f();
    } catch (...) {
        ContextOf(cinfo).pending = std::current_exception();
        failed = true;
    }
    // Jump only once the handler has ended, so the runtime's record of the catch is closed.
    if (failed)
        std::longjmp(ContextOf(cinfo).jump, 1);
}

// Set-up shared by compression and decompression: zero the context, fill the error
// manager from the template, create the codec object (a failure raises and leaves nothing to
// release), then attach the progress record with the given owner (none: no progress hook).
void SetUpCompressor(CodecContext& ctx, TJPEGImage* owner);
void SetUpDecompressor(CodecContext& ctx, TJPEGImage* owner, bool withProgress = true);

// Destroys the codec object if it exists; a second call does nothing.
void ReleaseCodec(CodecContext& ctx);

// Ends an operation with ReleaseCodec on every path.
struct CodecReleaser {
    CodecContext& ctx;
    ~CodecReleaser() { ReleaseCodec(ctx); }
};

// The codec hooks.
void CodecErrorExit(j_common_ptr cinfo);
void IgnoreMessage(j_common_ptr cinfo);
void IgnoreMessage(j_common_ptr cinfo, int msgLevel);
void IgnoreMessage(j_common_ptr cinfo, char* buffer);
void ResetCodecErrors(j_common_ptr cinfo);
// Counts the codec's warnings (level -1) and keeps the first in its words; traces are ignored.
void RecordCodecWarning(j_common_ptr cinfo, int msgLevel);
// The codec's words for the message in err (its code and parameters), or for a bare code.
std::string CodecMessageText(const jpeg_error_mgr& err);
std::string CodecMessageText(int messageCode);
void CodecProgress(j_common_ptr cinfo);

// The stream source (reads from the stream's position, never seeks) and destination.
void AttachStreamSource(j_decompress_ptr cinfo, TStream& stream);
// The source for an image's own compressed bytes: the codec reads them where they lie, from the
// stream's position to its end, with no copying in 4096-byte blocks (libjpeg-turbo's fast Huffman
// path needs several kilobytes buffered; with blocks most of a picture takes the slow one). Its
// end behaves as a stream's: empty data is JERR_INPUT_EMPTY, data that ends early is closed by an
// inserted end-of-image marker. The stream's position does not move, and its bytes must not
// change or move until the decoder is done with them.
void AttachMemorySource(j_decompress_ptr cinfo, TCustomMemoryStream& stream);
void AttachStreamDestination(j_compress_ptr cinfo, TStream& stream);

inline constexpr size_t CodecStreamBufferSize = 4096;

// What the codec binding, compression and decompression may touch inside an image.
struct CodecAccess {
    static std::unique_ptr<TBitmap>& BitmapSlot(TJPEGImage& image) { return image.bitmap_; }
    static TPaletteHandle& TempPaletteSlot(TJPEGImage& image) { return image.tempPalette_; }
    static const std::atomic<bool>* CancelFlag(const TJPEGImage& image)
    {
        return image.cancelFlag_;
    }
    static int32_t& ScaledWidthSlot(TJPEGImage& image) { return image.scaledWidth_; }
    static int32_t& ScaledHeightSlot(TJPEGImage& image) { return image.scaledHeight_; }
    static void ResetData(TJPEGImage& image) { image.ResetData(); }
    static void SendProgress(TJPEGImage& image, TProgressStage stage, uint8_t percent,
                             bool redrawNow, const TRect& r)
    {
        image.Progress(&image, stage, percent, redrawNow, r, std::string());
    }
};
