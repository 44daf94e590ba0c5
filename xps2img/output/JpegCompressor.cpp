#include "output/JpegCompressor.h"

namespace xps2img {

namespace {

void onJpegError(j_common_ptr cinfo)
{
    auto* jpeg = static_cast<Compressor*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, jpeg->message);
    std::longjmp(jpeg->jump, 1);
}

void onJpegMessage(j_common_ptr, int) {}

} // namespace

void failWith(Compressor* jpeg, const char* message)
{
    std::snprintf(jpeg->message, sizeof jpeg->message, "%s", message);
    std::longjmp(jpeg->jump, 1);
}

bool createCompressor(Compressor* jpeg, void (*init)(j_compress_ptr),
                      boolean (*empty)(j_compress_ptr), void (*term)(j_compress_ptr))
{
    if (setjmp(jpeg->jump))
        return false;
    jpeg->cinfo.err = jpeg_std_error(&jpeg->errorManager);
    jpeg->errorManager.error_exit = onJpegError;
    jpeg->errorManager.emit_message = onJpegMessage;
    jpeg->cinfo.client_data = jpeg;
    jpeg_create_compress(&jpeg->cinfo);
    jpeg->created = true;
    jpeg->destination.init_destination = init;
    jpeg->destination.empty_output_buffer = empty;
    jpeg->destination.term_destination = term;
    jpeg->cinfo.dest = &jpeg->destination;
    return true;
}

// 4:4:4 unless asked otherwise, the quality, the density, and the DCT as TurboJPEG chooses it
// (JpegEncoder): the fast integer one below quality 96, the accurate one from
// there on. Strips and bands once differed here (strips took libjpeg's default,
// the accurate DCT); now a page comes out the same whichever path its size
// sends it down, as TurboJPEG would write it, and the fast DCT's loss hides
// below the quantisation at those qualities.
void configure(jpeg_compress_struct& cinfo, int width, int height, const JpegSettings& settings)
{
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = settings.components();
    cinfo.in_color_space = settings.gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, settings.quality, TRUE);
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    if (!settings.gray) { // the luma's factors against the two chroma components
        cinfo.comp_info[0].h_samp_factor = settings.subsampling == Subsampling::S444 ? 1 : 2;
        cinfo.comp_info[0].v_samp_factor = settings.subsampling == Subsampling::S420 ? 2 : 1;
    }
    cinfo.optimize_coding = settings.optimize ? TRUE : FALSE;
    if (settings.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.dct_method = settings.quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(settings.dpi);
    cinfo.Y_density = static_cast<UINT16>(settings.dpi);
}

} // namespace xps2img
