// The tone-mapping pass on Direct3D 11: the shader text compiled once, then one full-screen
// triangle per frame from the capture into an 8-bit picture of the same size.

#include <d3d10.h>
#include <d3dcompiler.h>

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "platform/tonemap.hpp"
#include "platform/windows/d3d.hpp"

namespace brenvik::platform {

namespace {

using windows::as_void;
using windows::com_error;
using windows::ComPtr;

// Byte code for one entry point; the compiler's messages go into the error.
Result<ComPtr<ID3DBlob>> compile_shader(std::string_view text, const char* entry,
                                        const char* target) {
    ComPtr<ID3DBlob> code, messages;
    // No macros and no include handler: the text must be complete in itself.
    const HRESULT hr = D3DCompile(text.data(), text.size(), nullptr, nullptr, nullptr, entry,
                                  target, 0, 0, code.put(), messages.put());
    if (FAILED(hr)) {
        std::string detail;
        // A failure need not come with messages; then the error holds only the HRESULT's text. The
        // blob's bytes need not be valid UTF-8, hence the lossy conversion.
        if (messages)
            detail = std::string(trim_unicode(
                utf8_lossy(std::string_view(static_cast<const char*>(messages->GetBufferPointer()),
                                            messages->GetBufferSize()))));
        return make_error("{} {}", com_error("tone mapping shader", hr).message(), detail);
    }
    if (!code) return make_error("no shader code");
    return code;
}

// Made once per recording; `run` is called on the video thread only.
struct D3dToneMapPass final : ToneMapPass {
    // Checks the picture, binds the whole pipeline state, draws and unbinds. The result points to
    // the pass's own target: it is valid while the pass lives, and the next run overwrites its
    // content.
    Result<const Texture*> run(const Texture& input) override {
        // The target and the viewport were sized at creation, so an input of another size would
        // come out scaled. A change of size needs a new pass.
        if (input.format != TextureFormat::Rgba16f || input.width != target_.width ||
            input.height != target_.height)
            return make_error("tone mapping takes a half-float picture of {}x{}", target_.width,
                              target_.height);
        ComPtr<ID3D11ShaderResourceView> view;
        // Made for each frame, as the input may be a different texture each time. The null
        // description takes over the texture's own format and covers the whole resource, which
        // must have been created with shader-resource binding.
        const HRESULT hr =
            device_->CreateShaderResourceView(input.texture.get(), nullptr, view.put());
        if (FAILED(hr)) return std::unexpected(com_error("CreateShaderResourceView", hr));

        ID3D11ShaderResourceView* const source[] = {view.get()};
        ID3D11ShaderResourceView* const no_source[] = {nullptr};
        ID3D11RenderTargetView* const targets[] = {target_view_.get()};
        // The immediate context is shared with other users of the device. With its multithread
        // protection on, this keeps their calls from changing the state between the bindings and
        // the draw. There must be no return before Leave, or the lock would stay held.
        multithread_->Enter();
        // No layout and no vertex buffer: the vertex shader has to make its three corners from the
        // vertex index alone.
        context_->IASetInputLayout(nullptr);
        context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context_->VSSetShader(vertex_shader_.get(), nullptr, 0);
        context_->PSSetShader(pixel_shader_.get(), nullptr, 0);
        context_->PSSetShaderResources(0, 1, source);
        context_->RSSetState(rasterizer_.get());
        context_->RSSetViewports(1, &viewport_);
        // Null selects the default state, without blending, so the new pixels replace those of the
        // previous frame and no clear is needed.
        context_->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
        // The default state has the depth test on, but no depth buffer is bound below, so it
        // rejects nothing.
        context_->OMSetDepthStencilState(nullptr, 0);
        context_->OMSetRenderTargets(1, targets, nullptr);
        context_->Draw(3, 0);
        // Nothing stays bound: the capture's buffer goes back to its pool, and the target is read
        // by the video processor next.
        context_->PSSetShaderResources(0, 1, no_source);
        context_->OMSetRenderTargets(0, nullptr, nullptr);
        multithread_->Leave();
        return &target_;
    }

    ComPtr<ID3D11Device> device_;
    ComPtr<ID3D11DeviceContext> context_;
    // Gives the device's lock, which `run` holds around its use of the context.
    ComPtr<ID3D10Multithread> multithread_;
    ComPtr<ID3D11VertexShader> vertex_shader_;
    ComPtr<ID3D11PixelShader> pixel_shader_;
    ComPtr<ID3D11RasterizerState> rasterizer_;
    // The one output picture, reused for each frame; its width and height are also what `run`
    // demands of the input.
    Texture target_;
    ComPtr<ID3D11RenderTargetView> target_view_;
    D3D11_VIEWPORT viewport_{};
};

}  // namespace

// Builds everything that stays the same from frame to frame, so that `run` only has to make the
// input's view. On an error the half-built pass is released with its unique_ptr. `width` and
// `height` are fixed for the life of the pass.
Result<std::unique_ptr<ToneMapPass>> create_tone_map_pass(Device& device, uint32_t width,
                                                          uint32_t height,
                                                          const ToneMapProgram& program) {
    auto pass = std::make_unique<D3dToneMapPass>();
    ID3D11Device* const d3d = device.device.get();

    // Both shaders come from the same text, which must define the entry points "vs" and "ps".
    // Shader model 4.0 needs feature level 10.0 or higher.
    const auto vs = BRENVIK_TRY(compile_shader(program.shader_text, "vs", "vs_4_0"));
    const auto ps = BRENVIK_TRY(compile_shader(program.shader_text, "ps", "ps_4_0"));
    HRESULT hr = d3d->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr,
                                         pass->vertex_shader_.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateVertexShader", hr));
    hr = d3d->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr,
                                pass->pixel_shader_.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreatePixelShader", hr));

    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    // The triangle is drawn whichever way its corners wind, so the shader's vertex order does not
    // matter.
    raster.CullMode = D3D11_CULL_NONE;
    raster.FrontCounterClockwise = FALSE;
    raster.DepthClipEnable = TRUE;
    hr = d3d->CreateRasterizerState(&raster, pass->rasterizer_.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateRasterizerState", hr));

    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    // Bound as a render target only: a shader could not sample this texture without
    // D3D11_BIND_SHADER_RESOURCE.
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    hr = d3d->CreateTexture2D(&desc, nullptr, pass->target_.texture.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateTexture2D", hr));
    if (!pass->target_.texture) return make_error("no tone mapping target");
    // Must agree with the description above, DXGI_FORMAT_B8G8R8A8_UNORM, as users of the result
    // see only this value.
    pass->target_.format = TextureFormat::Bgra8;
    pass->target_.width = width;
    pass->target_.height = height;
    hr =
        d3d->CreateRenderTargetView(pass->target_.texture.get(), nullptr, pass->target_view_.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateRenderTargetView", hr));

    pass->device_ = device.device;
    pass->context_ = device.context;
    // The interface comes from the Direct3D 10 header, but a Direct3D 11 immediate context offers
    // it as well.
    hr = device.context->QueryInterface(__uuidof(ID3D10Multithread),
                                        as_void(pass->multithread_.put()));
    if (FAILED(hr)) return std::unexpected(com_error("ID3D10Multithread", hr));

    // Guards against calls that reported success but left no object, so `run` can use these
    // members without checking them.
    if (!pass->vertex_shader_) return make_error("no vertex shader");
    if (!pass->pixel_shader_) return make_error("no pixel shader");
    if (!pass->rasterizer_) return make_error("no rasterizer state");
    if (!pass->target_view_) return make_error("no render target view");

    // Left, top, width, height and the depth range: 1920x1080 gives {0, 0, 1920, 1080, 0, 1}, so
    // clip space from -1 to 1 covers the target exactly.
    pass->viewport_ = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                       0.0f, 1.0f};
    return pass;
}

}  // namespace brenvik::platform
