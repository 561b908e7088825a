// The codec binding: the error manager, the progress throttle with a hand-moved clock, the stream
// source and destination, and memory only.
#include "jpeg/codec.h"
#include "tests/jpeg/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace jpegtest;

namespace {

// Compresses a picture through the binding into any stream, as compression does.
void RawCompress(TStream& out, const QImage& picture, bool progressive = false, int quality = 75,
                 std::function<void(CodecContext&)> beforeStart = {})
{
    CodecContext ctx;
    SetUpCompressor(ctx, nullptr);
    // Declared after ctx and therefore destroyed before it, on a normal return as well as when one
    // of the calls below raises.
    CodecReleaser releaser{ctx};
    j_compress_ptr c = ctx.Compressor();
    c->image_width = JDIMENSION(picture.width());
    c->image_height = JDIMENSION(picture.height());
    c->input_components = 3;
    c->in_color_space = JCS_EXT_BGR;
    CodecCall(ctx, [&] {
        AttachStreamDestination(c, out);
        // The order matters: jpeg_set_defaults needs in_color_space already set and overwrites the
        // other parameters, so quality and progression have to follow it.
        jpeg_set_defaults(c);
        jpeg_set_quality(c, quality, TRUE);
        if (progressive)
            jpeg_simple_progression(c);
    });
    // Runs when the parameters are complete but before jpeg_start_compress allocates the codec's
    // working buffers, which is the moment at which a changed memory limit still takes effect.
    if (beforeStart)
        beforeStart(ctx);
    CodecCall(ctx, [&] {
        jpeg_start_compress(c, TRUE);
        while (c->next_scanline < c->image_height) {
            // libjpeg's row type is not const although compression only reads the rows.
            // constScanLine is used so that the shared QImage is not detached.
            auto row = const_cast<JSAMPROW>(picture.constScanLine(int(c->next_scanline)));
            jpeg_write_scanlines(c, &row, 1);
        }
        jpeg_finish_compress(c);
    });
}

// Decodes everything the stream holds; returns the number of rows delivered.
int RawDecode(TStream& in, int* width = nullptr)
{
    CodecContext ctx;
    SetUpDecompressor(ctx, nullptr, false);
    CodecReleaser releaser{ctx};
    j_decompress_ptr d = ctx.Decompressor();
    std::vector<uint8_t> row;
    CodecCall(ctx, [&] {
        AttachStreamSource(d, in);
        jpeg_read_header(d, TRUE);
        // jpeg_read_header chooses a default output colour space, so the choice of BGR has to come
        // after it and before jpeg_start_decompress fixes the output format.
        d->out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(d);
    });
    // output_width is settled by jpeg_start_decompress, so the buffer is sized between the two
    // groups of calls. BGR takes three bytes a pixel, and the one row is overwritten again and
    // again because callers want only the count.
    row.resize(size_t(d->output_width) * 3);
    JSAMPROW rowPointer = row.data();
    CodecCall(ctx, [&] {
        while (d->output_scanline < d->output_height)
            jpeg_read_scanlines(d, &rowPointer, 1);
        jpeg_finish_decompress(d);
    });
    if (width)
        *width = int(d->output_width);
    // Read while the codec still exists: the return value is computed before releaser is
    // destroyed.
    return int(d->output_scanline);
}

// Runs action and hands back a copy of the exception it raised. An exception of an unrelated type
// passes through and fails the test, so asking for EReadError also proves that it was not turned
// into EJPEG. The final throw stands outside the try block, so it cannot be mistaken for the
// expected exception whatever E is.
template <class E>
E Raised(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("the expected exception was not raised");
}

TEST(CodecBinding, ResettingClearsTheLastErrorAndReleasingTwiceDoesNothing)
{
    for (bool compressor : {true, false}) {
        CodecContext ctx;
        compressor ? SetUpCompressor(ctx, nullptr) : SetUpDecompressor(ctx, nullptr);
        // A call the codec rejects leaves its code behind; the reset hook clears it.
        EXPECT_THROW(CodecCall(ctx,
                               [&] {
                                   // Finishing before anything was started is a state error in
                                   // both directions. jpeg_finish_decompress returns a value and
                                   // jpeg_finish_compress does not, so the cast gives both arms of
                                   // the conditional the type void.
                                   compressor ? jpeg_finish_compress(ctx.Compressor())
                                              : void(jpeg_finish_decompress(ctx.Decompressor()));
                               }),
                     EJPEG);
        EXPECT_EQ(ctx.err.msg_code, JERR_BAD_STATE);
        // Set by hand because the rejected call above is an error, not a warning. Without it the
        // check that the reset clears the warnings would pass on a count that was zero anyway.
        ctx.err.num_warnings = 3;
        ResetCodecErrors(ctx.Common());
        EXPECT_EQ(ctx.err.msg_code, 0);
        EXPECT_EQ(ctx.err.num_warnings, 0);

        ReleaseCodec(ctx);
        EXPECT_EQ(ctx.codec.common.err, nullptr);
        ReleaseCodec(ctx);  // a second call does nothing
        EXPECT_EQ(ctx.codec.common.err, nullptr);
    }
}

TEST(CodecBinding, CodecErrorsBecomeEJPEGWithTheCodecsNumber)
{
    CodecContext ctx;
    SetUpCompressor(ctx, nullptr);
    // Starting without a destination is a call the codec rejects; so is a bad state.
    const EJPEG e =
        Raised<EJPEG>([&] { CodecCall(ctx, [&] { jpeg_finish_compress(ctx.Compressor()); }); });
    EXPECT_EQ(e.MessageCode, JERR_BAD_STATE);
    // The text is built from the number alone and carries none of the codec's own wording, so
    // callers that need the cause have to look at MessageCode.
    EXPECT_EQ(e.Message(), "JPEG error #" + std::to_string(JERR_BAD_STATE));
    ReleaseCodec(ctx);
}

// --- progress throttle -----------------------------------------------------------------------

class ProgressThrottle : public ::testing::Test {
protected:
    void SetUp() override
    {
        image.OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent,
                                  bool redraw, const TRect& r, const std::string& msg) {
            calls.push_back({stage, percent, redraw, r, msg, sender});
        };
        // Making image the owner is what leads the hook to its OnProgress. Tests that need a
        // compressor release this context and set it up again.
        SetUpDecompressor(ctx, &image);
        // No header is read in these tests, so the output size is set by hand. The rectangles
        // expected further down get their right edge 50 and their bottom limit 100 from here.
        ctx.Decompressor()->output_width = 50;
        ctx.Decompressor()->output_height = 100;
    }
    // One call of the hook at the clock's time, with the codec's counters.
    void Call(long counter, long limit = 100, int completed = 0, int total = 1,
              JDIMENSION scanline = 0)
    {
        ctx.progress.pub.pass_counter = counter;
        ctx.progress.pub.pass_limit = limit;
        ctx.progress.pub.completed_passes = completed;
        ctx.progress.pub.total_passes = total;
        // The context may hold a compressor, which has no output_scanline, so the field is written
        // only for a decompressor.
        if (ctx.codec.common.is_decompressor)
            ctx.Decompressor()->output_scanline = scanline;
        // The hook is called inside CodecCall, as the codec itself would call it, so a listener's
        // exception takes the same way out as in real work.
        CodecCall(ctx, [this] { CodecProgress(ctx.Common()); });
    }
    ManualClock clock{1000};
    TJPEGImage image;
    std::vector<ProgressCall> calls;
    // Declared last and so destroyed first: it holds a pointer to image as its owner.
    CodecContext ctx;
};

TEST_F(ProgressThrottle, FirstCallOnlyStartsTheClockAndEarlierCallsChangeNothing)
{
    Call(10);
    EXPECT_TRUE(calls.empty());
    clock.Advance(300);
    Call(20);
    // The clock now stands at 1499, one millisecond short of the 500 counted from the first call
    // at 1000.
    clock.Advance(199);
    Call(30);
    EXPECT_TRUE(calls.empty());
    clock.Advance(1);  // 500 ms after the first call: the calls between did not move the clock
    Call(40);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].stage, TProgressStage::psRunning);
    EXPECT_EQ(calls[0].percent, 40);
    EXPECT_EQ(calls[0].sender, &image);
    EXPECT_EQ(calls[0].msg, "");
}

// On the clock: 1000 starts it, 1600 sends 20, and 2200 is accepted but has nothing new to send.
// The call at 2600 is then too early, although 1000 ms have passed since the last notification,
// and 2700 sends 30. The wait runs from the last accepted call, not from the last one sent.
TEST_F(ProgressThrottle, AnUnchangedPercentSendsNothingButRestartsTheWait)
{
    Call(10);
    clock.Advance(600);
    Call(20);
    ASSERT_EQ(calls.size(), 1u);
    clock.Advance(600);
    Call(20);  // accepted by the clock, same percent: nothing sent
    EXPECT_EQ(calls.size(), 1u);
    clock.Advance(400);
    Call(30);  // only 400 ms after the last accepted call
    EXPECT_EQ(calls.size(), 1u);
    clock.Advance(100);
    Call(30);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].percent, 30);
}

// The 32-bit tick goes from 0xFFFFFF00 to 0x200. Unsigned subtraction still gives 0x300, which is
// 768 ms and past the wait, while comparing the two readings directly would make time seem to run
// backwards.
TEST_F(ProgressThrottle, TheTickCounterMayWrap)
{
    clock.now_ = 0xFFFFFF00u;
    Call(10);
    clock.Advance(0x300);  // now 0x200
    Call(20);
    EXPECT_EQ(calls.size(), 1u);
}

// The percent is the completed passes plus the finished part of the current one, over the total.
// With 50 of 100 in the second of two passes that is 1.5 / 2 = 75. With 999 of 1000 in the last of
// three it is 99.97, sent as 99, so 100 appears only when the work is really done.
TEST_F(ProgressThrottle, PercentIsTruncatedFromTheFourCounters)
{
    // Columns: pass_counter, pass_limit, completed_passes, total_passes, percent sent (-1: none,
    // since 0 is the percent a new context starts from).
    const struct {
        long counter, limit;
        int completed, total, percent;
    } cases[] = {{1, 3, 0, 1, 33},      {50, 100, 1, 2, 75}, {2, 3, 0, 1, 66},
                 {999, 1000, 2, 3, 99}, {0, 100, 0, 1, -1},  {100, 100, 2, 3, 100}};
    for (const auto& c : cases) {
        SetUpDecompressor(ctx, &image);  // a new context: a new clock and percent
        calls.clear();
        // Starts the clock of the new context. The next call comes exactly 500 ms later, so it is
        // accepted and only the percent decides whether something is sent.
        Call(0);
        clock.Advance(500);
        Call(c.counter, c.limit, c.completed, c.total);
        if (c.percent < 0) {
            EXPECT_TRUE(calls.empty()) << c.counter;
        } else {
            ASSERT_EQ(calls.size(), 1u) << c.counter;
            EXPECT_EQ(calls[0].percent, c.percent) << c.counter << "/" << c.limit;
        }
    }
}

TEST_F(ProgressThrottle, RectangleCoversTheRowsSinceTheLastNotification)
{
    // Starts the clock with row 0 as the last row seen, so the first rectangle begins at the top.
    Call(0, 100, 0, 1, 0);
    // Columns: pass counter, output_scanline, expected rectangle, RedrawNow.
    const struct {
        // The counter has to differ from step to step: with an unchanged percent nothing would be
        // sent and there would be no rectangle to look at. The steps also fix the redraw limit
        // between 3 rows, which do not ask for it, and 4 rows, which do.
        long counter;
        JDIMENSION scanline;
        TRect r;
        bool redraw;
    } steps[] = {
        {10, 10, {0, 0, 50, 10}, true},  {13, 13, {0, 10, 50, 13}, false},  // 3 rows
        {17, 17, {0, 13, 50, 17}, true},                                    // 4 rows
        {60, 5, {0, 17, 50, 100}, true},  // a new output pass began at the top
        {64, 9, {0, 5, 50, 9}, true},
    };
    for (const auto& s : steps) {
        clock.Advance(500);
        const size_t before = calls.size();
        // In the fourth step the scanline falls from 17 to 5. The rectangle then covers the rest
        // of the old pass, rows 17 to 100, and row 5 becomes the start of the next one.
        Call(s.counter, 100, 0, 1, s.scanline);
        ASSERT_EQ(calls.size(), before + 1) << s.scanline;
        EXPECT_EQ(calls.back().r, s.r) << s.scanline;
        EXPECT_EQ(calls.back().redrawNow, s.redraw) << s.scanline;
    }
    // Same percent: nothing sent and the last row stays, so the next rectangle starts there.
    clock.Advance(500);
    // The percent stays at 64, so row 30 is not remembered. The next rectangle reaches from row 9,
    // the last one reported, to 31.
    Call(64, 100, 0, 1, 30);
    clock.Advance(500);
    Call(70, 100, 0, 1, 31);
    EXPECT_EQ(calls.back().r, (TRect{0, 9, 50, 31}));
}

TEST_F(ProgressThrottle, CompressorsReportNoRectangleAndNoOwnerMeansNothing)
{
    // The same context is used again for the other direction, so the decompressor is released
    // before the compressor is set up.
    ReleaseCodec(ctx);
    SetUpCompressor(ctx, &image);
    Call(0);
    clock.Advance(500);
    Call(50);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].r, TRect{});
    EXPECT_FALSE(calls[0].redrawNow);

    // The following call has a new percent and comes 5000 ms later, so the missing owner is the
    // only thing left that can keep it silent.
    ctx.progress.owner = nullptr;
    clock.Advance(5000);
    Call(90);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ProgressThrottle, AListenersExceptionLeavesTheCodecCallUnchanged)
{
    // Replaces the recording listener of SetUp. The first call below only starts the clock, so the
    // exception comes from the second one, in the middle of a codec call.
    image.OnProgress = [](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                          const std::string&) { throw EAbort("stop here"); };
    Call(0);
    clock.Advance(500);
    const EAbort e = Raised<EAbort>([&] { Call(50); });
    EXPECT_EQ(e.Message(), "stop here");
}

// --- stream source ---------------------------------------------------------------------------

// Records the size of every read request.
class CountingReadStream : public TMemoryStream {
public:
    std::vector<int64_t> requests;
    int64_t Read(void* buffer, int64_t count) override
    {
        // Records what was asked for, not what was delivered, which can be less near the end of
        // the data.
        requests.push_back(count);
        return TMemoryStream::Read(buffer, count);
    }
};

TEST(StreamSource, EmptyInputAtTheStartIsAnError)
{
    TMemoryStream empty;
    const EJPEG e = Raised<EJPEG>([&] { RawDecode(empty); });
    EXPECT_EQ(e.MessageCode, JERR_INPUT_EMPTY);
}

TEST(StreamSource, ReadsInBlocksAndACutOffScanDecodesToTheEnd)
{
    const auto bytes = SampleJpeg(400, 300);
    // More than one and a half blocks, so that even the file cut to two thirds is longer than one
    // block and needs a second read.
    ASSERT_GT(bytes.size(), 3 * CodecStreamBufferSize / 2);
    for (size_t keep : {bytes.size(), bytes.size() * 2 / 3, size_t(700)}) {
        SCOPED_TRACE(keep);
        CountingReadStream s;
        s.WriteBuffer(bytes.data(), int64_t(keep));
        s.SetPosition(0);
        // All 300 rows are delivered for the cut files too: running dry in the middle of a scan is
        // not an error, unlike an empty input at the start.
        EXPECT_EQ(RawDecode(s), 300);
        // The source asks for a whole block even when less is left, and relies on the count Read
        // returns to know how much is valid.
        for (int64_t r : s.requests)
            EXPECT_EQ(r, int64_t(CodecStreamBufferSize));
    }
}

TEST(StreamSource, SkipsMarkersLongerThanTheBuffer)
{
    auto bytes = SampleJpeg(33, 21);
    const size_t length = 3 * CodecStreamBufferSize + 17;
    // An APP5 marker. Its length field is two bytes, high byte first, and counts itself, hence the
    // + 2. The whole length must stay below 65536, or the field would be cut and the decoder would
    // land inside the filler.
    std::vector<uint8_t> app = {0xFF, 0xE5, uint8_t((length + 2) >> 8), uint8_t(length + 2)};
    app.resize(app.size() + length, 0xAB);
    // The first two bytes are the start-of-image marker, which has to stay in front, so the long
    // marker goes in directly behind it.
    std::vector<uint8_t> file(bytes.begin(), bytes.begin() + 2);
    file.insert(file.end(), app.begin(), app.end());
    file.insert(file.end(), bytes.begin() + 2, bytes.end());
    TMemoryStream s;
    Fill(s, file);
    int width = 0;
    EXPECT_EQ(RawDecode(s, &width), 21);
    EXPECT_EQ(width, 33);
}

TEST(StreamSource, AStreamsExceptionPassesUnchanged)
{
    const auto bytes = SampleJpeg(120, 90);
    FailingReadStream s(5000);
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    const EReadError e = Raised<EReadError>([&] { RawDecode(s); });
    EXPECT_EQ(e.Message(), "test stream failure");
}

// --- the in-place source of an image's own bytes ---------------------------------------------

// What one decode gave: the rows, their pixels and the codec's failure (0: none).
struct DecodeOutcome {
    int rows = 0;
    std::vector<uint8_t> pixels;
    int failure = 0;
    // Compares rows, pixels and failure together, so one equality in the tests below covers the
    // whole outcome of a decode.
    friend bool operator==(const DecodeOutcome&, const DecodeOutcome&) = default;
};

DecodeOutcome DecodeThrough(TMemoryStream& in, bool inPlace)
{
    DecodeOutcome outcome;
    CodecContext ctx;
    SetUpDecompressor(ctx, nullptr, false);
    CodecReleaser releaser{ctx};
    j_decompress_ptr d = ctx.Decompressor();
    try {
        CodecCall(ctx, [&] {
            if (inPlace)
                AttachMemorySource(d, in);
            else
                AttachStreamSource(d, in);
            jpeg_read_header(d, TRUE);
            d->out_color_space = JCS_EXT_BGR;
            jpeg_start_decompress(d);
        });
        std::vector<uint8_t> row(size_t(d->output_width) * 3);
        JSAMPROW rowPointer = row.data();
        while (d->output_scanline < d->output_height) {
            // Each row has its own CodecCall and is stored at once, so the rows delivered before a
            // failure stay in the outcome and can be compared as well.
            CodecCall(ctx, [&] { jpeg_read_scanlines(d, &rowPointer, 1); });
            outcome.pixels.insert(outcome.pixels.end(), row.begin(), row.end());
        }
        CodecCall(ctx, [&] { jpeg_finish_decompress(d); });
    } catch (const EJPEG& e) {
        // Only codec errors become part of the outcome. An exception of another kind, such as one
        // from the stream, leaves this function and fails the test.
        outcome.failure = e.MessageCode;
    }
    // Also valid after a failure, since the codec is not released until the function returns. It
    // is 0 when decoding never started.
    outcome.rows = int(d->output_scanline);
    return outcome;
}

// A file with an application marker after the start-of-image marker, of length bytes.
std::vector<uint8_t> WithLongMarker(const std::vector<uint8_t>& jpeg, size_t length)
{
    std::vector<uint8_t> file(jpeg.begin(), jpeg.begin() + 2);
    const uint8_t app[4] = {0xFF, 0xE5, uint8_t((length + 2) >> 8), uint8_t(length + 2)};
    file.insert(file.end(), app, app + 4);
    file.resize(file.size() + length, 0xAB);
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    return file;
}

TEST(MemorySource, DecodesEveryInputAsTheStreamSourceDoesWithoutReadingTheStream)
{
    const auto whole = SampleJpeg(400, 300);
    const auto progressive = SampleJpeg(120, 90, "-progressive");
    const auto skipped = WithLongMarker(SampleJpeg(33, 21), 3 * CodecStreamBufferSize + 17);
    // {what the data is, its bytes, the codec's failure for it (0: decodes)}
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // Both sources must give this code. A marker that runs past the end counts as a file
        // without a picture, because the skip uses up all the data before a scan is found.
        int failure;
    } cases[] = {
        {"whole", whole, 0},
        {"cut in the scan", {whole.begin(), whole.begin() + long(whole.size() * 2 / 3)}, 0},
        {"cut early", {whole.begin(), whole.begin() + 700}, 0},
        {"progressive, cut", {progressive.begin(), progressive.end() - 300}, 0},
        {"marker longer than a block", skipped, 0},
        {"marker running past the end", {skipped.begin(), skipped.begin() + 1000}, JERR_NO_IMAGE},
        {"empty", {}, JERR_INPUT_EMPTY},
        {"no start-of-image marker", {0x47, 0x49, 0x46, 0x38, 0x39, 0x61}, JERR_NO_SOI},
        {"no image", {0xFF, 0xD8, 0xFF, 0xD9}, JERR_NO_IMAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingReadStream stream;
        Fill(stream, c.bytes);
        // The in-place decode goes first: the stream source does call Read, and after it the list
        // of requests could no longer be empty.
        const DecodeOutcome inPlace = DecodeThrough(stream, true);
        EXPECT_TRUE(stream.requests.empty()) << "the bytes are read where they lie";
        EXPECT_EQ(stream.Position(), 0);
        EXPECT_EQ(inPlace.failure, c.failure);
        // Rewinds for the second decode, so that it starts from the first byte whatever the
        // in-place source did to the position.
        stream.SetPosition(0);
        const DecodeOutcome blocks = DecodeThrough(stream, false);
        EXPECT_TRUE(inPlace == blocks) << inPlace.rows << " rows against " << blocks.rows;
    }
}

TEST(MemorySource, ReadsFromTheStreamsPosition)
{
    const auto jpeg = SampleJpeg(64, 48);
    std::vector<uint8_t> padded(100, 0x00);
    padded.insert(padded.end(), jpeg.begin(), jpeg.end());
    TMemoryStream stream, plain;
    Fill(stream, padded);
    Fill(plain, jpeg);
    stream.SetPosition(100);
    const DecodeOutcome fromPosition = DecodeThrough(stream, true);
    EXPECT_EQ(fromPosition.rows, 48);
    EXPECT_TRUE(fromPosition == DecodeThrough(plain, true));
    // With the position at the end there is nothing left to decode, and that is reported just like
    // an empty stream although the stream holds data.
    stream.SetPosition(stream.Size());
    EXPECT_EQ(DecodeThrough(stream, true).failure, JERR_INPUT_EMPTY);
}

// --- stream destination ----------------------------------------------------------------------

// Records the size of every write and each growth of the store.
class CountingWriteStream : public TMemoryStream {
public:
    std::vector<int64_t> writes;
    int growths = 0;
    int64_t Write(const void* buffer, int64_t count) override
    {
        const int64_t before = Capacity();
        writes.push_back(count);
        const int64_t n = TMemoryStream::Write(buffer, count);
        // Adds one whenever a write changed the capacity. The number of growths shows how often
        // the store had to be enlarged, independent of how many blocks were written.
        growths += Capacity() != before;
        return n;
    }
};

TEST(StreamDestination, WritesWholeBlocksAndGrowsAMemoryStreamGeometrically)
{
    // Noise at quality 100 makes a result of several megabytes.
    const QImage picture = TestPicture(2000, 1500, 99);
    CountingWriteStream out;
    RawCompress(out, picture, false, 100);
    ASSERT_GT(out.Size(), 3 << 20);
    ASSERT_GE(out.writes.size(), 2u);
    // The last write is left out because it carries only the remainder. Writing i + 1 < size
    // rather than subtracting keeps the unsigned bound from wrapping for an empty list.
    for (size_t i = 0; i + 1 < out.writes.size(); ++i)
        ASSERT_EQ(out.writes[i], int64_t(CodecStreamBufferSize)) << i;
    EXPECT_EQ(out.writes.back(),
              out.Size() - int64_t(CodecStreamBufferSize) * int64_t(out.writes.size() - 1));
    // Linear cost: the store is moved a logarithmic number of times, never once per block.
    EXPECT_LE(out.growths, 40) << out.writes.size() << " blocks";
    EXPECT_LE(out.Capacity(), out.Size() * 2);
    out.SetPosition(0);
    // Decoding the result shows that the blocks also arrived in order and complete, which their
    // sizes alone would not prove.
    EXPECT_EQ(RawDecode(out), 1500);
}

TEST(StreamDestination, AStreamThatTakesFewerBytesFailsWithTheWriteError)
{
    const QImage big = TestPicture(300, 300), small = TestPicture(8, 8);
    // Columns: picture, how many bytes the stream takes (a failure in a full block or at the end).
    const std::pair<const QImage*, int64_t> cases[] = {
        {&big, 0}, {&big, 5000}, {&small, 0}, {&small, 100}};
    for (const auto& [picture, limit] : cases) {
        LimitedStream out(limit);
        // The small picture fits in one block, so its failure comes only when the last bytes are
        // written at the finish. The big one fails while full blocks are still being handed over.
        const EJPEG e = Raised<EJPEG>([&] { RawCompress(out, *picture); });
        EXPECT_EQ(e.MessageCode, JERR_FILE_WRITE) << limit;
    }
}

TEST(StreamDestination, AStreamsExceptionPassesUnchanged)
{
    // The limit is static and so holds for all memory streams, not just out. It is set below the
    // size of the compressed picture and raised again at the end for the tests that follow.
    TMemoryStream::SetMaxCapacityForTesting(8192);
    TMemoryStream out;
    try {
        RawCompress(out, TestPicture(300, 300));
        ADD_FAILURE() << "no exception";
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.ClassName(), "EStreamError");
        EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
    }
    TMemoryStream::SetMaxCapacityForTesting(int64_t(1) << 40);
}

// --- memory only -----------------------------------------------------------------------------

TEST(CodecMemory, TheCodecHasNoBackingStore)
{
    // Forcing a limit below what a progressive picture needs makes the codec ask for backing
    // store, which the library in use does not have: it fails instead of writing temporary files.
    TMemoryStream out;
    const EJPEG e = Raised<EJPEG>([&] {
        // A progressive file needs the coefficients of the whole picture in memory at once, while
        // a baseline one gets by with a few rows. That is why progressive is chosen to exceed the
        // limit.
        RawCompress(out, TestPicture(200, 200), true, 75,
                    [](CodecContext& ctx) { ctx.codec.common.mem->max_memory_to_use = 1000; });
    });
    EXPECT_EQ(e.MessageCode, JERR_NO_BACKING_STORE);
}

TEST(CodecMemory, AMemoryLimitFromTheEnvironmentIsIgnored)
{
    ::setenv("JPEGMEM", "1", 1);  // one kilobyte: would need backing store for any real picture
    TBitmap source;
    source.SetImage(TestPicture(200, 200));
    TJPEGImage image;
    // Makes the compression need the large coefficient buffers. If the variable were obeyed,
    // saving would fail as in the test above.
    image.Progressive = true;
    image.Assign(&source);
    EXPECT_NO_THROW(SavedBytes(image));
    CodecContext ctx;
    SetUpDecompressor(ctx, nullptr, false);
    // libjpeg reads JPEGMEM when a codec object is created, so the variable is set before this
    // context exists. A limit of 0 shows that nothing of it was left.
    EXPECT_EQ(ctx.codec.common.mem->max_memory_to_use, 0);
    ::unsetenv("JPEGMEM");
    EXPECT_GT(image.Shared()->Data->Size(), 0);
}

}  // namespace
