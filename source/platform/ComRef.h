#pragma once

// A scoped COM reference: releases what it holds when it goes out of scope. Works on the real
// Media Foundation objects and on the stand-in layer's alike.

#include <utility>

namespace crv
{

template <typename T>
class ComRef
{
public:
    ComRef() = default;
    ComRef(std::nullptr_t) {}
    ~ComRef() { reset(); }

    // Takes over a reference the caller already owns (as a creating call hands one out).
    static ComRef adopt(T* object)
    {
        ComRef ref;
        ref.object = object;
        return ref;
    }

    ComRef(const ComRef& other) : object(other.object)
    {
        if (object != nullptr)
            object->AddRef();
    }
    ComRef(ComRef&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }

    void reset()
    {
        if (object != nullptr)
            std::exchange(object, nullptr)->Release();
    }

    // For out-parameters: releases what is held and hands out the slot to fill.
    T** put()
    {
        reset();
        return &object;
    }

    T* get() const noexcept { return object; }
    T* operator->() const noexcept { return object; }
    explicit operator bool() const noexcept { return object != nullptr; }

private:
    T* object = nullptr;
};

} // namespace crv
