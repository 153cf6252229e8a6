#pragma once
// Checks that one of the program's own COM objects is agile and answers only for itself.

#include <windows.h>
// After windows.h, which these need.
#include <objidl.h>

#include <gtest/gtest.h>

#include <initializer_list>

namespace brenvik::testing_support {

// `object` answers IUnknown and IAgileObject with one identity, each of `own` with itself, IMarshal
// through a free-threaded marshaler aggregated with it, `foreign` with E_NOINTERFACE and a null
// out-pointer with E_POINTER. It keeps the references it was given.
inline void expect_agile(IUnknown* object, std::initializer_list<IID> own, const IID& foreign) {
    IUnknown* identity = nullptr;
    ASSERT_EQ(object->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity)),
              S_OK);
    void* agile = nullptr;
    ASSERT_EQ(object->QueryInterface(__uuidof(IAgileObject), &agile), S_OK);
    EXPECT_EQ(agile, identity);
    static_cast<IUnknown*>(agile)->Release();
    for (const IID& iid : own) {
        void* same = nullptr;
        ASSERT_EQ(identity->QueryInterface(iid, &same), S_OK);
        ASSERT_NE(same, nullptr);
        static_cast<IUnknown*>(same)->Release();
    }
    IMarshal* marshal = nullptr;
    ASSERT_EQ(identity->QueryInterface(__uuidof(IMarshal), reinterpret_cast<void**>(&marshal)),
              S_OK);
    // The free-threaded marshaler is aggregated: it answers for the object's identity.
    IUnknown* through_marshal = nullptr;
    ASSERT_EQ(
        marshal->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&through_marshal)),
        S_OK);
    EXPECT_EQ(through_marshal, identity);
    through_marshal->Release();
    marshal->Release();

    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(identity->QueryInterface(foreign, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(identity->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
    identity->Release();
}

}  // namespace brenvik::testing_support
