// Writing the perceptual encoder's quantised blocks through the codec's coefficient interface
// (jpeg_write_coefficients, as a transcoder writes the blocks it read). The arrays are asked of
// the codec before the call and filled after it, once the codec has made them real.
#include "jpeg/perceptualwrite.h"

#include "jpeg/codec.h"
#include "jpeg/perceptual/internal.h"

#include <cstring>
#include <vector>

// The codec's own maker of optimised Huffman tables from symbol counts (the one its statistics
// pass calls), exported by the library though its header does not declare it. Declared through
// its type, as a declaration with the call's shape would read as a call to the jump rule's check.
extern "C" {
using TOptimalTableMaker = void(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);
TOptimalTableMaker jpeg_gen_optimal_table;
}

namespace {

// A table made from counts, exactly as the codec's statistics pass makes it from its own.
void MakeOptimalTable(j_compress_ptr c, JHUFF_TBL* table, const uint64_t* counts, size_t count)
{
    long freq[257] = {};  // the maker uses the 257th entry itself
    for (size_t s = 0; s < count; ++s)
        freq[s] = long(counts[s]);
    jpeg_gen_optimal_table(c, table, freq);
}

}  // namespace

void WritePerceptualJPEG(CodecContext& ctx, const TQuantisedPicture& picture, bool progressive,
                         const TJPEGMarkers* markers, const std::optional<TJPEGDensity>& density,
                         int threads, bool codecStatistics)
{
    j_compress_ptr c = ctx.Compressor();
    const TQuantisedPicture* p = &picture;
    const TJPEGDensity* d = density ? &*density : nullptr;
    // Baseline: the tables from counts made on the threads, and one entropy pass; the
    // progressive scans keep the codec's own optimisation (their statistics follow its scans).
    const bool counted = !progressive && !codecStatistics;
    TSymbolCounts symbols;
    if (counted)
        symbols = CountBaselineSymbols(picture, threads);
    const TSymbolCounts* counts = counted ? &symbols : nullptr;
    // Each block row's place in the codec's arrays, found on the codec's side and filled on the
    // threads outside it (the codec's calls stay on this thread).
    struct TRowTarget {
        JBLOCKROW Blocks;
        size_t Component;
        int32_t Row;
    };
    size_t rowCount = 0;
    for (const TQuantisedComponent& comp : picture.Components)
        rowCount += size_t(comp.HeightInBlocks);
    std::vector<TRowTarget> targets(rowCount);
    TRowTarget* target = targets.data();
    // The codec keeps this list itself until the file is finished.
    jvirt_barray_ptr arrayList[MAX_COMPONENTS] = {};
    jvirt_barray_ptr* arrays = arrayList;
    CodecCall(ctx, [c, p, progressive, markers, d, counts, target, arrays] {
        const int count = int(p->Components.size());
        c->image_width = JDIMENSION(p->Width);
        c->image_height = JDIMENSION(p->Height);
        c->input_components = count;
        c->in_color_space = count == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(c);
        jpeg_set_colorspace(c, count == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
        if (d) {
            c->density_unit = d->Unit;
            c->X_density = d->X;
            c->Y_density = d->Y;
        }
        for (int t = 0; t < p->TableCount; ++t) {
            unsigned int table[DCTSIZE2];
            for (int k = 0; k < DCTSIZE2; ++k)
                table[k] = p->Tables[size_t(t)][size_t(k)];
            jpeg_add_quant_table(c, t, table, 100, TRUE);
        }
        for (int i = 0; i < count; ++i) {
            const TQuantisedComponent& comp = p->Components[size_t(i)];
            jpeg_component_info& info = c->comp_info[i];
            info.h_samp_factor = comp.Across;
            info.v_samp_factor = comp.Down;
            info.quant_tbl_no = comp.TableIndex;
            // Whole MCUs, as the codec reads them; the blocks past the component's own are not
            // read (the codec makes its own padding blocks there), so the arrays are not zeroed:
            // every block that is read is written below.
            const auto across =
                JDIMENSION((comp.WidthInBlocks + comp.Across - 1) / comp.Across * comp.Across);
            const auto down =
                JDIMENSION((comp.HeightInBlocks + comp.Down - 1) / comp.Down * comp.Down);
            arrays[i] = c->mem->request_virt_barray(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                                    FALSE, across, down, JDIMENSION(comp.Down));
        }
        if (counts) {
            // The components' tables as jpeg_set_colorspace numbered them (luma 0, colour 1).
            bool made[2] = {};
            for (int i = 0; i < count; ++i) {
                const auto t = size_t(p->Components[size_t(i)].TableIndex);
                if (made[t])
                    continue;
                made[t] = true;
                MakeOptimalTable(c, c->dc_huff_tbl_ptrs[c->comp_info[i].dc_tbl_no],
                                 counts->Dc[t].data(), counts->Dc[t].size());
                MakeOptimalTable(c, c->ac_huff_tbl_ptrs[c->comp_info[i].ac_tbl_no],
                                 counts->Ac[t].data(), counts->Ac[t].size());
            }
            c->optimize_coding = FALSE;
        } else {
            c->optimize_coding = TRUE;
        }
        // After the colour space: the script depends on the number of components.
        if (progressive)
            jpeg_simple_progression(c);
        jpeg_write_coefficients(c, arrays);
        // After the codec's own SOI and JFIF header, before the tables and the frame.
        if (markers)
            for (const TJPEGMarker& m : *markers)
                jpeg_write_marker(c, m.Code, m.Data.data(), unsigned(m.Data.size()));
        // The arrays are wholly in memory (the codec has no backing store), so a row's place
        // stays where it is once asked for. The rows past the component's own, to the MCUs'
        // end, are asked for too: unzeroed, the codec reads only rows it was given, though it
        // never reads the blocks in them.
        TRowTarget* next = target;
        for (int i = 0; i < count; ++i) {
            const TQuantisedComponent& comp = p->Components[size_t(i)];
            const int32_t down = (comp.HeightInBlocks + comp.Down - 1) / comp.Down * comp.Down;
            for (int32_t row = 0; row < down; ++row) {
                JBLOCKARRAY blocks = c->mem->access_virt_barray(
                    reinterpret_cast<j_common_ptr>(c), arrays[i], JDIMENSION(row), 1, TRUE);
                if (row < comp.HeightInBlocks)
                    *next++ = TRowTarget{blocks[0], size_t(i), row};
            }
        }
    });
    ParallelFor(threads, targets.size(), nullptr, [&](size_t i) {
        const TQuantisedComponent& comp = picture.Components[targets[i].Component];
        std::memcpy(targets[i].Blocks, comp.Block(targets[i].Row, 0),
                    size_t(comp.WidthInBlocks) * sizeof(JBLOCK));
    });
    CodecCall(ctx, [c] { jpeg_finish_compress(c); });
}
