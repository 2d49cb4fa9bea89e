// Holds one reference on a COM object and releases it at the end of the scope.
#pragma once

template <class T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T *object) : m_object(object) {}
    ~ComRef() { reset(); }
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;
    ComRef(ComRef &&other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ComRef &operator=(ComRef &&other) noexcept
    {
        if (this != &other) {
            reset(other.m_object);
            other.m_object = nullptr;
        }
        return *this;
    }

    T *get() const { return m_object; }
    T *operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Releases what is held and gives the slot for an out-pointer.
    T **out()
    {
        reset();
        return &m_object;
    }
    void **outVoid() { return reinterpret_cast<void **>(out()); }
    // Releases what is held and takes over the reference `object` carries.
    void reset(T *object = nullptr)
    {
        if (m_object != nullptr)
            m_object->Release();
        m_object = object;
    }

private:
    T *m_object = nullptr;
};
