#include "jpeg/codec.h"

#include "platform/system.h"

#include <algorithm>
#include <cstring>

EJPEG::EJPEG(int messageCode) : EJPEG(messageCode, CodecMessageText(messageCode)) {}

EJPEG::EJPEG(int messageCode, std::string codecText)
    : EInvalidGraphic("JPEG error #" + std::to_string(messageCode)), MessageCode(messageCode),
      CodecText(std::move(codecText))
{}

std::string EJPEG::ReportText() const
{
    if (MessageCode == JERR_OUT_OF_MEMORY)
        return Errors::OutOfMemory;
    return std::string(what()) + (CodecText.empty() ? "" : ": " + CodecText);
}

namespace {

// The one template every error manager is filled from. libjpeg's message hooks take different
// arguments; each slot gets the overload that fits it.
jpeg_error_mgr MakeErrorTemplate()
{
    jpeg_error_mgr t;
    std::memset(&t, 0, sizeof t);
    t.error_exit = CodecErrorExit;
    t.emit_message = RecordCodecWarning;
    t.output_message = static_cast<void (*)(j_common_ptr)>(IgnoreMessage);
    t.format_message = static_cast<void (*)(j_common_ptr, char*)>(IgnoreMessage);
    t.reset_error_mgr = ResetCodecErrors;
    return t;
}
const jpeg_error_mgr ErrorTemplate = MakeErrorTemplate();

// The library's own error manager, only for its message table and formatter.
const jpeg_error_mgr& StandardErrors()
{
    static const jpeg_error_mgr standard = [] {
        // jpeg_std_error only fills the record; it is a codec call all the same (the jump rule).
        jpeg_error_mgr e;
        CodecContext ctx;
        CodecCall(ctx, [&] { jpeg_std_error(&e); });
        return e;
    }();
    return standard;
}

void PrepareContext(CodecContext& ctx)
{
    ReleaseCodec(ctx);
    ctx.Zero();
    ctx.err = ErrorTemplate;
    ctx.codec.common.err = &ctx.err;
}

// The codec works in memory only. The library as packaged has no backing store at all (asking
// for it fails with JERR_NO_BACKING_STORE), and it asks for backing store only when its memory
// limit is below what a picture needs. That limit comes from the JPEGMEM environment variable
// when the codec object is created; the program takes no configuration from the environment,
// so the limit is lifted again: every request is then granted from the heap. The library takes
// its heap from the C library and offers no way to replace it, so exhausted memory inside the
// codec surfaces as EJPEG with JERR_OUT_OF_MEMORY, not as EOutOfMemory.
void LiftMemoryLimit(CodecContext& ctx) { ctx.codec.common.mem->max_memory_to_use = 0; }

void AttachProgress(CodecContext& ctx, TJPEGImage* owner)
{
    ctx.progress.pub.progress_monitor = CodecProgress;
    ctx.progress.owner = owner;
    ctx.progress.cancel = owner ? CodecAccess::CancelFlag(*owner) : nullptr;
    ctx.codec.common.progress = &ctx.progress.pub;
}

}  // namespace

void CodecContext::Zero()
{
    std::memset(&err, 0, sizeof err);
    std::memset(&progress, 0, sizeof progress);
    savedDctMethod = JDCT_ISLOW;
    savedTwoPassQuantize = FALSE;
    savedDitherMode = JDITHER_NONE;
    std::memset(&codec, 0, sizeof codec);
    std::memset(&jump, 0, sizeof jump);
    pending = nullptr;
    warnings = 0;
    std::memset(firstWarning, 0, sizeof firstWarning);
}

CodecContext::~CodecContext() { ReleaseCodec(*this); }

CodecContext& ContextOf(j_common_ptr cinfo) { return *reinterpret_cast<CodecContext*>(cinfo->err); }

void RaiseCodecFailure(CodecContext& ctx)
{
    if (ctx.pending) {
        std::exception_ptr e = std::exchange(ctx.pending, nullptr);
        std::rethrow_exception(e);
    }
    throw EJPEG(ctx.err.msg_code, CodecMessageText(ctx.err));
}

std::string CodecMessageText(const jpeg_error_mgr& err)
{
    // The library's formatter reads the code and parameters from the object's error manager:
    // a scratch one holds them, beside the library's own table.
    jpeg_error_mgr scratch = StandardErrors();
    scratch.msg_code = err.msg_code;
    std::memcpy(&scratch.msg_parm, &err.msg_parm, sizeof scratch.msg_parm);
    jpeg_common_struct common;
    std::memset(&common, 0, sizeof common);
    common.err = &scratch;
    char buffer[JMSG_LENGTH_MAX] = {};
    scratch.format_message(&common, buffer);
    return buffer;
}

std::string CodecMessageText(int messageCode)
{
    jpeg_error_mgr err;
    std::memset(&err, 0, sizeof err);
    err.msg_code = messageCode;
    return CodecMessageText(err);
}

void SetUpCompressor(CodecContext& ctx, TJPEGImage* owner)
{
    PrepareContext(ctx);
    try {
        CodecCall(ctx, [&] { jpeg_create_compress(ctx.Compressor()); });
    } catch (...) {
        ctx.codec.common.err = nullptr;  // creation failed: there is nothing to destroy
        throw;
    }
    LiftMemoryLimit(ctx);
    AttachProgress(ctx, owner);
}

void SetUpDecompressor(CodecContext& ctx, TJPEGImage* owner, bool withProgress)
{
    PrepareContext(ctx);
    try {
        CodecCall(ctx, [&] { jpeg_create_decompress(ctx.Decompressor()); });
    } catch (...) {
        ctx.codec.common.err = nullptr;
        throw;
    }
    LiftMemoryLimit(ctx);
    if (withProgress)
        AttachProgress(ctx, owner);
}

void ReleaseCodec(CodecContext& ctx)
{
    if (ctx.codec.common.err) {
        // Destroying never raises; it is a codec call all the same, so it keeps the jump rule.
        CodecCall(ctx, [&] { jpeg_destroy(&ctx.codec.common); });
        ctx.codec.common.err = nullptr;
    }
}

// --- hooks ----------------------------------------------------------------------------------

void CodecErrorExit(j_common_ptr cinfo) { std::longjmp(ContextOf(cinfo).jump, 1); }

void IgnoreMessage(j_common_ptr) {}
void IgnoreMessage(j_common_ptr, int) {}
void IgnoreMessage(j_common_ptr, char*) {}

void RecordCodecWarning(j_common_ptr cinfo, int msgLevel)
{
    if (msgLevel >= 0)
        return;
    CodecContext& ctx = ContextOf(cinfo);
    if (ctx.warnings++ == 0) {
        // Nothing may leave a codec callback; without memory for the text it stays empty.
        try {
            const std::string text = CodecMessageText(ctx.err);
            std::strncpy(ctx.firstWarning, text.c_str(), sizeof ctx.firstWarning - 1);
        } catch (...) {
        }
    }
    cinfo->err->num_warnings++;
}

void ResetCodecErrors(j_common_ptr cinfo)
{
    cinfo->err->msg_code = 0;
    cinfo->err->num_warnings = 0;
}

void CodecProgress(j_common_ptr cinfo)
{
    auto* record = reinterpret_cast<CodecProgressRecord*>(cinfo->progress);
    if (!record || !record->owner)
        return;
    if (record->cancel && record->cancel->load(std::memory_order_relaxed))
        ProtectCallback(cinfo, [] { throw EAbort(); });
    const uint32_t now = GetTickCount();
    if (record->lastTick == 0) {  // the first call only starts the clock
        record->lastTick = now;
        return;
    }
    if (uint32_t(now - record->lastTick) < 500)
        return;
    record->lastTick = now;

    TRect r;
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        r.Left = 0;
        r.Top = record->lastRow;
        r.Right = int32_t(d->output_width);
        r.Bottom = int32_t(d->output_scanline);
        if (r.Bottom < record->lastRow)  // a new output pass has begun at the top
            r.Bottom = int32_t(d->output_height);
    }
    const jpeg_progress_mgr& p = record->pub;
    const int32_t percent =
        p.pass_limit > 0 && p.total_passes > 0
            ? int32_t((double(p.pass_counter) / double(p.pass_limit) + double(p.completed_passes)) *
                      100.0 / double(p.total_passes))
            : 0;
    if (percent == record->lastPercent)
        return;
    record->lastPercent = percent;
    if (cinfo->is_decompressor)
        record->lastRow = int32_t(reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline);
    TJPEGImage* owner = record->owner;
    ProtectCallback(cinfo, [&] {
        CodecAccess::SendProgress(*owner, TProgressStage::psRunning, uint8_t(percent),
                                  r.Bottom - r.Top >= 4, r);
    });
}

// --- stream source --------------------------------------------------------------------------

namespace {

struct StreamSource {
    jpeg_source_mgr pub;
    TStream* stream;
    JOCTET* buffer;
    boolean startOfFile;
};

void InitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<StreamSource*>(cinfo->src)->startOfFile = TRUE;
}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    int64_t n = 0;
    ProtectCallback(reinterpret_cast<j_common_ptr>(cinfo),
                    [&] { n = src->stream->Read(src->buffer, CodecStreamBufferSize); });
    if (n <= 0) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // Show the decoder an end-of-image marker: it finishes with what it has.
        src->buffer[0] = JOCTET(0xFF);
        src->buffer[1] = JOCTET(JPEG_EOI);
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = size_t(n);
    src->startOfFile = FALSE;
    return TRUE;
}

// The end of a memory source's bytes: the same inserted marker as at the end of a stream.
boolean FillInputAtEndOfMemory(j_decompress_ptr cinfo)
{
    static const JOCTET endOfImage[2] = {JOCTET(0xFF), JOCTET(JPEG_EOI)};
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    if (src->startOfFile)
        ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = endOfImage;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while (count > long(src->bytes_in_buffer)) {
        count -= long(src->bytes_in_buffer);
        (*src->fill_input_buffer)(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void NoInitSource(j_decompress_ptr) {}

// The source record, taken from the codec object's pools when first attached; the block buffer
// only when a stream source needs it.
StreamSource* SourceRecord(j_decompress_ptr cinfo, bool withBuffer)
{
    auto common = reinterpret_cast<j_common_ptr>(cinfo);
    if (!cinfo->src) {
        auto* src = static_cast<StreamSource*>(
            (*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(StreamSource)));
        src->buffer = nullptr;
        cinfo->src = &src->pub;
    }
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    if (withBuffer && !src->buffer)
        src->buffer = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, CodecStreamBufferSize));
    src->pub.skip_input_data = SkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    return src;
}

// --- stream destination ---------------------------------------------------------------------

struct StreamDestination {
    jpeg_destination_mgr pub;
    TStream* stream;
    JOCTET* buffer;
};

void WriteOrFail(j_compress_ptr cinfo, size_t count)
{
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    int64_t written = 0;
    ProtectCallback(reinterpret_cast<j_common_ptr>(cinfo),
                    [&] { written = dest->stream->Write(dest->buffer, int64_t(count)); });
    if (written != int64_t(count))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

void InitDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    dest->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, CodecStreamBufferSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = CodecStreamBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    WriteOrFail(cinfo, CodecStreamBufferSize);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = CodecStreamBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    const size_t count = CodecStreamBufferSize - cinfo->dest->free_in_buffer;
    if (count > 0)
        WriteOrFail(cinfo, count);
}

}  // namespace

void AttachStreamSource(j_decompress_ptr cinfo, TStream& stream)
{
    StreamSource* src = SourceRecord(cinfo, true);
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillInputBuffer;
    src->stream = &stream;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

void AttachMemorySource(j_decompress_ptr cinfo, TCustomMemoryStream& stream)
{
    StreamSource* src = SourceRecord(cinfo, false);
    const int64_t position = stream.Position();
    const int64_t available = position >= 0 ? std::max<int64_t>(stream.Size() - position, 0) : 0;
    src->pub.init_source = NoInitSource;
    src->pub.fill_input_buffer = FillInputAtEndOfMemory;
    src->stream = nullptr;
    src->pub.next_input_byte = available > 0 ? stream.Memory() + position : nullptr;
    src->pub.bytes_in_buffer = size_t(available);
    src->startOfFile = available == 0;
}

void AttachStreamDestination(j_compress_ptr cinfo, TStream& stream)
{
    if (!cinfo->dest) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(StreamDestination)));
    }
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    dest->pub.init_destination = InitDestination;
    dest->pub.empty_output_buffer = EmptyOutputBuffer;
    dest->pub.term_destination = TermDestination;
    dest->stream = &stream;
}
