// The converter on Direct3D 11: one video processor blit scales the picture into the destination
// rectangle and converts it to NV12, BT.709 limited range, straight into the encoder's texture.

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/convert.hpp"
#include "platform/windows/d3d.hpp"

namespace brenvik::platform {

namespace {

using windows::as_void;
using windows::com_error;
using windows::ComPtr;

// Holds what stays the same from picture to picture. `create_video_processor` fills the members
// and sets the colour spaces and the destination rectangle once, as state of `processor_`; `blt`
// then only makes the two views for its textures and runs the conversion.
class D3dVideoProcessor final : public VideoProcessor {
  public:
    Result<void> blt(const Texture& input, AVFrame& output) override {
        // FFmpeg's layout for AV_PIX_FMT_D3D11: `data[0]` is the texture and `data[1]` the slice
        // index, an integer stored in a pointer. The cast means nothing for other formats, hence
        // the check before the first use.
        auto* const target = reinterpret_cast<ID3D11Texture2D*>(output.data[0]);
        if (output.format != AV_PIX_FMT_D3D11 || !target)
            return make_error("the encoder frame holds no Direct3D 11 texture");

        D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC in_desc{};
        // Zero makes the view take the texture's own format, so BGRA8 and 16-bit float pictures
        // need no separate path.
        in_desc.FourCC = 0;
        in_desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
        in_desc.Texture2D = {0, 0};
        ComPtr<ID3D11VideoProcessorInputView> in_view;
        HRESULT hr = video_device_->CreateVideoProcessorInputView(
            input.texture.get(), enumerator_.get(), &in_desc, in_view.put());
        if (FAILED(hr)) return std::unexpected(com_error("CreateVideoProcessorInputView", hr));

        // A frame of a pool made in advance is one slice of a texture array.
        D3D11_TEXTURE2D_DESC target_desc{};
        target->GetDesc(&target_desc);
        D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC out_desc{};
        if (target_desc.ArraySize > 1) {
            out_desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2DARRAY;
            // Mip level 0, the frame's slice, one slice. With `data[1]` equal to 3, for example,
            // the blit writes slice 3 and leaves the other frames of the pool alone.
            out_desc.Texture2DArray = {
                0, static_cast<UINT>(reinterpret_cast<intptr_t>(output.data[1])), 1};
        } else {
            out_desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
            out_desc.Texture2D = {0};
        }
        ComPtr<ID3D11VideoProcessorOutputView> out_view;
        hr = video_device_->CreateVideoProcessorOutputView(target, enumerator_.get(), &out_desc,
                                                           out_view.put());
        if (FAILED(hr)) return std::unexpected(com_error("CreateVideoProcessorOutputView", hr));
        if (!out_view) return make_error("no output view");

        // The zeroed rest means no past or future reference frames, which a progressive picture
        // does not need.
        D3D11_VIDEO_PROCESSOR_STREAM stream{};
        stream.Enable = TRUE;
        stream.pInputSurface = in_view.get();
        // Output frame 0 with one input stream, the stream 0 that the setup configured.
        hr = video_context_->VideoProcessorBlt(processor_.get(), out_view.get(), 0, 1, &stream);
        if (FAILED(hr)) return std::unexpected(com_error("VideoProcessorBlt", hr));
        return {};
    }

    ComPtr<ID3D11VideoDevice> video_device_;
    ComPtr<ID3D11VideoContext> video_context_;
    // Both views are made against this enumerator, the one `processor_` came from.
    ComPtr<ID3D11VideoProcessorEnumerator> enumerator_;
    ComPtr<ID3D11VideoProcessor> processor_;
};

}  // namespace

// Builds the processor for one pair of sizes and one destination. On any failure the half-filled
// object releases what it has already obtained.
Result<std::unique_ptr<VideoProcessor>> create_video_processor(Device& device, uint32_t in_width,
                                                               uint32_t in_height,
                                                               uint32_t out_width,
                                                               uint32_t out_height, uint32_t fps,
                                                               Rect dest) {
    auto vp = std::make_unique<D3dVideoProcessor>();
    HRESULT hr = device.device->QueryInterface(__uuidof(ID3D11VideoDevice),
                                               as_void(vp->video_device_.put()));
    if (FAILED(hr)) return std::unexpected(com_error("ID3D11VideoDevice", hr));
    hr = device.context->QueryInterface(__uuidof(ID3D11VideoContext),
                                        as_void(vp->video_context_.put()));
    if (FAILED(hr)) return std::unexpected(com_error("ID3D11VideoContext", hr));

    // Equal input and output rates: one picture in gives one picture out, with no rate conversion.
    // The sizes and rates describe the work to the driver, which picks the processor's abilities
    // by them; the actual placement comes from the destination rectangle below.
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
    content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
    content.InputFrameRate = {fps, 1};
    content.InputWidth = in_width;
    content.InputHeight = in_height;
    content.OutputFrameRate = {fps, 1};
    content.OutputWidth = out_width;
    content.OutputHeight = out_height;
    content.Usage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;
    ID3D11VideoDevice* const vd = vp->video_device_.get();
    vp->enumerator_ = BRENVIK_TRY(windows::com_get<ID3D11VideoProcessorEnumerator>(
        "CreateVideoProcessorEnumerator", [&](ID3D11VideoProcessorEnumerator** out) {
            return vd->CreateVideoProcessorEnumerator(&content, out);
        }));
    vp->processor_ = BRENVIK_TRY(windows::com_get<ID3D11VideoProcessor>(
        "CreateVideoProcessor", [&](ID3D11VideoProcessor** out) {
            // Index 0 is the first of the enumerator's rate conversion groups.
            return vd->CreateVideoProcessor(vp->enumerator_.get(), 0, out);
        }));

    ID3D11VideoContext* const vc = vp->video_context_.get();
    ID3D11VideoProcessor* const processor = vp->processor_.get();
    vc->VideoProcessorSetStreamFrameFormat(processor, 0, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
    // Full-range RGB in; the YCbCr fields do not apply to it.
    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE in_space{};
    vc->VideoProcessorSetStreamColorSpace(processor, 0, &in_space);
    D3D11_VIDEO_PROCESSOR_COLOR_SPACE out_space{};
    out_space.YCbCr_Matrix = 1;  // BT.709
    // Black becomes luma 16 and white 235.
    out_space.Nominal_Range = D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235;
    vc->VideoProcessorSetOutputColorSpace(processor, &out_space);
    // Off, so that the driver adds no picture enhancement of its own to the recording.
    vc->VideoProcessorSetStreamAutoProcessingMode(processor, 0, FALSE);
    // In output pixels, with right and bottom exclusive. For a 1920x1080 output, {0, 135, 1920,
    // 945} scales the picture to 1920x810 and leaves 135 rows of background above and below. No
    // source rectangle is set, so the whole input is used.
    const RECT rect{dest.left, dest.top, dest.right, dest.bottom};
    vc->VideoProcessorSetStreamDestRect(processor, 0, TRUE, &rect);
    return vp;
}

}  // namespace brenvik::platform
