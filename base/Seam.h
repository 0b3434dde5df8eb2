// The slot through which a lower layer calls up: it holds the implementation of a small abstract
// interface that app/ installs at start-up, and that a test may replace for its lifetime.
#pragma once

template <class I> class CSeam
{
public:
    I* get() const { return m_impl; }
    I* operator->() const { return m_impl; }
    // Installs an implementation and returns the one it replaces, so that the caller can put it back.
    I* install(I* impl)
    {
        I* previous = m_impl;
        m_impl = impl;
        return previous;
    }

private:
    I* m_impl = nullptr;
};
