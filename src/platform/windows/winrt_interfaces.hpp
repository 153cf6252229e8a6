/*
 * Hand-written vtables that let C++ call Windows Runtime capture and toast objects, each tied to
 * its interface id at the end. A capture starts from two sides: the interop factory turns a window
 * or monitor into an item, and a DXGI device wrapped for WinRT gives the frame pool its device.
 * The pool then makes a session for the item and hands out frames, whose surfaces lead back to
 * Direct3D textures. A toast runs from XML text through a document and a notification to a
 * notifier. Method order is binary layout here, so inserting, dropping or reordering a method
 * makes callers reach the wrong function.
 */
#pragma once
// The Windows Runtime interfaces the backend calls that mingw-w64's headers do not declare in a
// form C++ can use: screen capture and its Direct3D interop, the XML document and toasts.
//
// Written from the interfaces' published ids and method order. Each interface declares its
// methods up to the last one the program calls; later slots are left out. Property getters are
// get_X(T*), setters put_X(T); events are add_X(handler, token*) and remove_X(token); a runtime
// class is passed as its default interface.

#include <windows.h>
// After windows.h, which these need.
#include <d3d11.h>
#include <dxgi.h>
#include <eventtoken.h>
#include <inspectable.h>

#include <cstdint>

namespace brenvik::platform::windows::winrt {

// Windows.Graphics.SizeInt32; Windows.Foundation.Size is another, floating-point type.
struct SizeInt32 {
    // Two plain 32-bit integers in this order; the struct crosses the binary interface by value in
    // the pool's methods.
    int32_t Width;
    int32_t Height;
};

// Windows.Foundation.TimeSpan, in 100-ns units.
struct TimeSpan {
    // One second is 10,000,000 units, so a frame at 60 fps lasts about 166,667.
    int64_t Duration;
};

// Windows.Graphics.DirectX.DirectXPixelFormat; the values are those of DXGI_FORMAT.
enum DirectXPixelFormat : int32_t {
    // Four 16-bit float channels, 8 bytes a pixel, which can hold values above 1.0 as HDR needs;
    // the other format takes 4 bytes a pixel.
    DirectXPixelFormat_R16G16B16A16Float = 10,
    DirectXPixelFormat_B8G8R8A8UIntNormalized = 87,
};

// WinRT's boolean is one byte.
using Boolean = unsigned char;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Declared ahead because the event handlers below name them as senders, while the full types need
// those handlers in turn.
struct IDirect3D11CaptureFramePool;
struct IGraphicsCaptureItem;

// Windows.Foundation.IClosable, which the capture objects answer.
struct IClosable : IInspectable {
    // Closing is separate from releasing: it gives up the object's resources while references may
    // still exist, and each reference must still be released.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice.
struct IDirect3DDevice : IInspectable {
    // IInspectable brings six slots with it, three of them from IUnknown, so the first method of
    // such an interface is the seventh.
    virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DSurface; its description is not read.
struct IDirect3DSurface : IInspectable {};

// The Direct3D object behind a WinRT Direct3D device or surface.
struct IDirect3DDxgiInterfaceAccess : IUnknown {
    // Asks for the native object by id, for example ID3D11Texture2D for a frame's surface. On
    // success the caller owns a reference and must release it.
    virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) = 0;
};

// TypedEventHandler<Direct3D11CaptureFramePool, Object>.
struct IFramePoolEventHandler : IUnknown {
    // WinRT delegates derive from IUnknown alone, so Invoke is the fourth slot. With IInspectable
    // as the base it would move to the seventh and the runtime would call the wrong entry.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IDirect3D11CaptureFramePool* sender,
                                             IInspectable* args) = 0;
};

// TypedEventHandler<GraphicsCaptureItem, Object>.
struct ICaptureItemEventHandler : IUnknown {
    // Both pointers are lent for the length of the call; an implementation that keeps one must add
    // its own reference.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IGraphicsCaptureItem* sender, IInspectable* args) = 0;
};

// The activation factory of Windows.Graphics.Capture.GraphicsCaptureItem answers this.
struct IGraphicsCaptureItemInterop : IUnknown {
    // A classic COM interface, hence the IUnknown base. `iid` names the interface wanted in
    // `item`, so the id and the pointer type behind the void** must agree.
    virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid,
                                                       void** item) = 0;
};

// An item stands for what is captured, a window or a monitor, and is given to the pool to make a
// session.
struct IGraphicsCaptureItem : IInspectable {
    // A string returned here belongs to the caller, who frees it with WindowsDeleteString.
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
    // The token is the only way to unregister the handler again, so it has to be kept until
    // remove_Closed.
    virtual HRESULT STDMETHODCALLTYPE add_Closed(ICaptureItemEventHandler* handler,
                                                 EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) = 0;
};

// A frame occupies one of the pool's buffers until it is closed or released; holding too many at
// once leaves the pool nothing to render into.
struct IDirect3D11CaptureFrame : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface** value) = 0;
    // The time the picture was composed, on the clock of QueryPerformanceCounter but already in
    // 100-ns units.
    virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) = 0;
    // Can differ from the surface's size: the pool's buffers keep the size they were created with
    // when the captured item changes its own.
    virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

struct IGraphicsCaptureSession : IInspectable {
    // Nothing arrives in the pool before this call, so handlers and session options can be set up
    // ahead of it.
    virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

// Windows 10 2004 and later.
struct IGraphicsCaptureSession2 : IInspectable {
    // The getter must stay declared even where only the setter is called, since it holds the slot
    // before it.
    virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(Boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(Boolean value) = 0;
};

// Build 20348 and later.
struct IGraphicsCaptureSession3 : IInspectable {
    // Like the other numbered session interfaces, this is reached by QueryInterface on the
    // session. An older Windows answers E_NOINTERFACE, which means the option is absent, not that
    // the capture failed.
    virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(Boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(Boolean value) = 0;
};

struct IGraphicsCaptureSession5 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(TimeSpan* value) = 0;
    // Passed by value in 100-ns units: 150,000 asks for at least 15 ms between updates.
    virtual HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(TimeSpan value) = 0;
};

struct IDirect3D11CaptureFramePool : IInspectable {
    // Replaces the buffers with ones of a new size or format while the session goes on, which is
    // how a pool follows a resized item.
    virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, DirectXPixelFormat format,
                                               int32_t buffers, SizeInt32 size) = 0;
    // An empty pool is no error: the call succeeds and leaves a null frame, so check the pointer
    // as well as the HRESULT.
    virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** frame) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IFramePoolEventHandler* handler,
                                                       EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) = 0;
    // Binds one item to this pool; the session's pictures then arrive here.
    virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                           IGraphicsCaptureSession** session) = 0;
};

// The free-threaded pool (Windows 10 1809): FrameArrived comes on the pool's own thread.
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
    // A static method, so it is called on the class's activation factory. `buffers` bounds how
    // many frames can be out at the same time.
    virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device,
                                                         DirectXPixelFormat format, int32_t buffers,
                                                         SizeInt32 size,
                                                         IDirect3D11CaptureFramePool** pool) = 0;
};

// Windows.Data.Xml.Dom.XmlDocument's default interface; only passed on.
struct IXmlDocument : IInspectable {};

// A second interface of the same document object: load the text through this one, then query for
// IXmlDocument to pass the document on.
struct IXmlDocumentIO : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

// Windows.UI.Notifications.ToastNotification's default interface; only passed on.
struct IToastNotification : IInspectable {};

// Answered by the activation factory of the notification class; the document must be loaded before
// it is passed in.
struct IToastNotificationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                              IToastNotification** toast) = 0;
};

struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
    // Takes the identity of the calling package; a program without one has to name its id through
    // the next method.
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_id,
                                                                IToastNotifier** notifier) = 0;
};

#pragma GCC diagnostic pop

// These types cross the binary interface, partly by value, so a different size would garble the
// arguments that follow. SizeInt32 is two 4-byte fields, hence 8.
static_assert(sizeof(SizeInt32) == 8 && sizeof(TimeSpan) == 8);
static_assert(sizeof(DirectXPixelFormat) == 4 && sizeof(Boolean) == 1);

}  // namespace brenvik::platform::windows::winrt

// Wraps a Direct3D device for the Windows Runtime; in d3d11.dll.
extern "C" HRESULT WINAPI CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* device,
                                                               IInspectable** graphics_device);

// Gives __uuidof an answer for the type. __CRT_UUID_DECL specialises templates of the global
// namespace, so it has to stand outside the namespace above and name the type in full.
#define BRENVIK_WINRT_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                      \
    __CRT_UUID_DECL(brenvik::platform::windows::winrt::name, l, w1, w2, b1, b2, b3, b4, b5, b6, \
                    b7, b8)

// The arguments follow the id's written form: this one reads 30D5A829-7FA4-4026-83BB-D75BAE4EA99E.
// A wrong digit still compiles and shows only at run time, as a failing QueryInterface.
BRENVIK_WINRT_IID(IClosable, 0x30D5A829, 0x7FA4, 0x4026, 0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9,
                  0x9E)
BRENVIK_WINRT_IID(IDirect3DDevice, 0xA37624AB, 0x8D5F, 0x4650, 0x9D, 0x3E, 0x9E, 0xAE, 0x3D, 0x9B,
                  0xC6, 0x70)
BRENVIK_WINRT_IID(IDirect3DSurface, 0x0BF4A146, 0x13C1, 0x4694, 0xBE, 0xE3, 0x7A, 0xBF, 0x15, 0xEA,
                  0xF5, 0x86)
BRENVIK_WINRT_IID(IDirect3DDxgiInterfaceAccess, 0xA9B3D012, 0x3DF2, 0x4EE3, 0xB8, 0xD1, 0x86, 0x95,
                  0xF4, 0x57, 0xD3, 0xC1)
BRENVIK_WINRT_IID(IFramePoolEventHandler, 0x51A947F7, 0x79CF, 0x5A3E, 0xA3, 0xA5, 0x12, 0x89, 0xCF,
                  0xA6, 0xDF, 0xE8)
BRENVIK_WINRT_IID(ICaptureItemEventHandler, 0xE9C610C0, 0xA68C, 0x5BD9, 0x80, 0x21, 0x85, 0x89,
                  0x34, 0x6E, 0xEE, 0xE2)
BRENVIK_WINRT_IID(IGraphicsCaptureItemInterop, 0x3628E81B, 0x3CAC, 0x4C60, 0xB7, 0xF4, 0x23, 0xCE,
                  0x0E, 0x0C, 0x33, 0x56)
BRENVIK_WINRT_IID(IGraphicsCaptureItem, 0x79C3F95B, 0x31F7, 0x4EC2, 0xA4, 0x64, 0x63, 0x2E, 0xF5,
                  0xD3, 0x07, 0x60)
BRENVIK_WINRT_IID(IDirect3D11CaptureFrame, 0xFA50C623, 0x38DA, 0x4B32, 0xAC, 0xF3, 0xFA, 0x97, 0x34,
                  0xAD, 0x80, 0x0E)
BRENVIK_WINRT_IID(IGraphicsCaptureSession, 0x814E42A9, 0xF70F, 0x4AD7, 0x93, 0x9B, 0xFD, 0xDC, 0xC6,
                  0xEB, 0x88, 0x0D)
BRENVIK_WINRT_IID(IGraphicsCaptureSession2, 0x2C39AE40, 0x7D2E, 0x5044, 0x80, 0x4E, 0x8B, 0x67,
                  0x99, 0xD4, 0xCF, 0x9E)
BRENVIK_WINRT_IID(IGraphicsCaptureSession3, 0xF2CDD966, 0x22AE, 0x5EA1, 0x95, 0x96, 0x3A, 0x28,
                  0x93, 0x44, 0xC3, 0xBE)
BRENVIK_WINRT_IID(IGraphicsCaptureSession5, 0x67C0EA62, 0x1F85, 0x5061, 0x92, 0x5A, 0x23, 0x9B,
                  0xE0, 0xAC, 0x09, 0xCB)
BRENVIK_WINRT_IID(IDirect3D11CaptureFramePool, 0x24EB6D22, 0x1975, 0x422E, 0x82, 0xE7, 0x78, 0x0D,
                  0xBD, 0x8D, 0xDF, 0x24)
BRENVIK_WINRT_IID(IDirect3D11CaptureFramePoolStatics2, 0x589B103F, 0x6BBC, 0x5DF5, 0xA9, 0x91, 0x02,
                  0xE2, 0x8B, 0x3B, 0x66, 0xD5)
BRENVIK_WINRT_IID(IXmlDocument, 0xF7F3A506, 0x1E87, 0x42D6, 0xBC, 0xFB, 0xB8, 0xC8, 0x09, 0xFA,
                  0x54, 0x94)
BRENVIK_WINRT_IID(IXmlDocumentIO, 0x6CD0E74E, 0xEE65, 0x4489, 0x9E, 0xBF, 0xCA, 0x43, 0xE8, 0x7B,
                  0xA6, 0x37)
BRENVIK_WINRT_IID(IToastNotification, 0x997E2675, 0x059E, 0x4E60, 0x8B, 0x06, 0x17, 0x60, 0x91,
                  0x7C, 0x8B, 0x80)
BRENVIK_WINRT_IID(IToastNotificationFactory, 0x04124B20, 0x82C6, 0x4229, 0xB1, 0x09, 0xFD, 0x9E,
                  0xD4, 0x66, 0x2B, 0x53)
BRENVIK_WINRT_IID(IToastNotifier, 0x75927B93, 0x03F3, 0x41EC, 0x91, 0xD3, 0x6E, 0x5B, 0xAC, 0x1B,
                  0x38, 0xE7)
BRENVIK_WINRT_IID(IToastNotificationManagerStatics, 0x50AC103F, 0xD235, 0x4598, 0xBB, 0xEF, 0x98,
                  0xFE, 0x4D, 0x1A, 0x3A, 0xD4)

#undef BRENVIK_WINRT_IID
