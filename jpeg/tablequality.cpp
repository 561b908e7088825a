// The tables' quality: the file's header is read by the codec, and its tables are compared with
// those the codec's own compressor makes for each quality (jpeg_set_quality), so the standard
// tables and their scaling are the library's, not copied here.
#include "jpeg/tablequality.h"

#include "jpeg/codec.h"

#include <array>
#include <vector>

namespace {

using TTable = std::array<uint16_t, DCTSIZE2>;  // in natural order, as the codec holds them

// The luma and chroma tables the codec scales for a quality, with 8-bit entries (baseline) or
// the 16-bit entries a non-baseline file may hold.
std::array<TTable, 2> ScaledStandardTables(j_compress_ptr c, int quality, bool baseline)
{
    jpeg_set_quality(c, quality, baseline ? TRUE : FALSE);
    std::array<TTable, 2> tables{};
    for (size_t t = 0; t < 2; ++t)
        for (size_t i = 0; i < DCTSIZE2; ++i)
            tables[t][i] = c->quant_tbl_ptrs[t]->quantval[i];
    return tables;
}

}  // namespace

std::optional<int> ScaledTableQuality(const uint8_t* Data, size_t Size)
{
    // The file's tables, and which of them its components use.
    std::vector<TTable> used;
    {
        CodecContext ctx;
        SetUpDecompressor(ctx, nullptr, false);
        CodecReleaser releaser{ctx};
        j_decompress_ptr d = ctx.Decompressor();
        bool read = false;
        try {
            CodecCall(ctx, [d, Data, Size] {
                jpeg_mem_src(d, Data, static_cast<unsigned long>(Size));
                jpeg_read_header(d, TRUE);
            });
            read = true;
        } catch (const std::exception&) {
        }
        if (!read)
            return std::nullopt;
        for (int c = 0; c < d->num_components && c < 2; ++c) {
            const int slot = d->comp_info[c].quant_tbl_no;
            if (slot < 0 || slot >= NUM_QUANT_TBLS || !d->quant_tbl_ptrs[slot])
                return std::nullopt;
            TTable t{};
            for (size_t i = 0; i < DCTSIZE2; ++i)
                t[i] = d->quant_tbl_ptrs[slot]->quantval[i];
            used.push_back(t);
        }
        // A third component with a table of its own is not the standard's two-table layout.
        for (int c = 2; c < d->num_components; ++c)
            if (d->comp_info[c].quant_tbl_no != d->comp_info[1].quant_tbl_no)
                return std::nullopt;
    }
    if (used.empty())
        return std::nullopt;

    CodecContext ctx;
    SetUpCompressor(ctx, nullptr);
    CodecReleaser releaser{ctx};
    j_compress_ptr c = ctx.Compressor();
    std::optional<int> found;
    CodecCall(ctx, [&] {
        c->in_color_space = JCS_RGB;
        c->input_components = 3;
        jpeg_set_defaults(c);
        for (int q = 1; q <= 100 && !found; ++q)
            for (bool baseline : {true, false}) {
                const std::array<TTable, 2> scaled = ScaledStandardTables(c, q, baseline);
                bool same = true;
                for (size_t t = 0; t < used.size() && same; ++t)
                    same = used[t] == scaled[t];
                if (same) {
                    found = q;
                    break;
                }
            }
    });
    return found;
}
