// Writing the perceptual encoder's quantised blocks through the codec's coefficient interface
// (jpeg_write_coefficients, as a transcoder writes the blocks it read). The arrays are asked of
// the codec before the call and filled after it, once the codec has made them real.
#include "jpeg/perceptualwrite.h"

#include "jpeg/codec.h"

#include <cstring>

void WritePerceptualJPEG(const TQuantisedPicture& picture, bool progressive,
                         const TJPEGMarkers* markers, TStream& stream, TJPEGImage* owner)
{
    CodecContext ctx;
    SetUpCompressor(ctx, owner);
    CodecReleaser releaser{ctx};
    j_compress_ptr c = ctx.Compressor();
    TStream* out = &stream;
    CodecCall(ctx, [c, out] { AttachStreamDestination(c, *out); });
    const TQuantisedPicture* p = &picture;
    CodecCall(ctx, [c, p, progressive, markers] {
        const int count = int(p->Components.size());
        c->image_width = JDIMENSION(p->Width);
        c->image_height = JDIMENSION(p->Height);
        c->input_components = count;
        c->in_color_space = count == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(c);
        jpeg_set_colorspace(c, count == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
        for (int t = 0; t < p->TableCount; ++t) {
            unsigned int table[DCTSIZE2];
            for (int k = 0; k < DCTSIZE2; ++k)
                table[k] = p->Tables[size_t(t)][size_t(k)];
            jpeg_add_quant_table(c, t, table, 100, TRUE);
        }
        jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
        for (int i = 0; i < count; ++i) {
            const TQuantisedComponent& comp = p->Components[size_t(i)];
            jpeg_component_info& info = c->comp_info[i];
            info.h_samp_factor = comp.Across;
            info.v_samp_factor = comp.Down;
            info.quant_tbl_no = comp.TableIndex;
            // Whole MCUs, as the codec reads them; the blocks past the component's own are not
            // read (the codec makes its own padding blocks there).
            const auto across =
                JDIMENSION((comp.WidthInBlocks + comp.Across - 1) / comp.Across * comp.Across);
            const auto down =
                JDIMENSION((comp.HeightInBlocks + comp.Down - 1) / comp.Down * comp.Down);
            arrays[i] = c->mem->request_virt_barray(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                                    TRUE, across, down, JDIMENSION(comp.Down));
        }
        c->optimize_coding = TRUE;
        // After the colour space: the script depends on the number of components.
        if (progressive)
            jpeg_simple_progression(c);
        jpeg_write_coefficients(c, arrays);
        // After the codec's own SOI and JFIF header, before the tables and the frame.
        if (markers)
            for (const TJPEGMarker& m : *markers)
                jpeg_write_marker(c, m.Code, m.Data.data(), unsigned(m.Data.size()));
        for (int i = 0; i < count; ++i) {
            const TQuantisedComponent& comp = p->Components[size_t(i)];
            for (int32_t row = 0; row < comp.HeightInBlocks; ++row) {
                JBLOCKARRAY blocks = c->mem->access_virt_barray(
                    reinterpret_cast<j_common_ptr>(c), arrays[i], JDIMENSION(row), 1, TRUE);
                std::memcpy(blocks[0], comp.Block(row, 0),
                            size_t(comp.WidthInBlocks) * sizeof(JBLOCK));
            }
        }
        jpeg_finish_compress(c);
    });
}
