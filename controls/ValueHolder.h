// The value a control shows. A control bound to a database node borrows the node's value and follows it
// when the node replaces it or goes; a control without a node owns a free value and deletes it once.
#pragma once

#include "database/DataBaseValue.h"

class CDataBaseNode;

template <class T> class CValueHolder
{
public:
    CValueHolder() = default;
    CValueHolder(const CValueHolder&) = delete;
    CValueHolder& operator=(const CValueHolder&) = delete;
    ~CValueHolder() { release(); }

    // Takes what the control's binding gave: the node's value is borrowed, a free one is owned. A value of
    // another class is refused (a free one deleted). Whatever was held before is let go first.
    bool hold(IDataBaseValue* value)
    {
        release();
        T* typed = dynamic_cast<T*>(value);
        if (!typed)
        {
            if (value && !value->getNode())
                delete value;
            return false;
        }
        m_value = typed;
        m_owned = typed->getNode() == nullptr;
        attach(typed);
        return true;
    }

    // Lets the value go: an owned one is deleted, a borrowed one stays with its node.
    void release()
    {
        T* value = m_value;
        m_value = nullptr;
        if (!value)
            return;
        detach(value);
        if (m_owned)
            delete value;
        m_owned = false;
    }

    T* get() const { return m_value; }
    T* operator->() const { return m_value; }
    T& operator*() const { return *m_value; }
    explicit operator bool() const { return m_value != nullptr; }
    bool isOwned() const { return m_owned; }
    // The node the value lives in; none for a free value or none at all.
    CDataBaseNode* node() const { return m_value ? m_value->getNode() : nullptr; }

    // The node is being deleted: a value borrowed from it is forgotten. True when it was the held one's.
    bool nodeDeleted(const CDataBaseNode* node)
    {
        if (!node || !m_value || node != m_value->getNode())
            return false;
        detach(m_value);
        m_value = nullptr;
        return true;
    }

    // The node swapped its value: the new one is followed (none when of another class). The node deletes
    // the old one. True when the old one was the held one.
    bool valueReplaced(const IDataBaseValue* oldValue, IDataBaseValue* newValue)
    {
        if (!oldValue || oldValue != m_value)
            return false;
        m_value = dynamic_cast<T*>(newValue);
        if (m_value)
            attach(m_value);
        return true;
    }

private:
    // Values that count the controls showing them (a token binds its picture for the first) hear of it.
    static void attach(T* value)
    {
        if constexpr (requires { value->attachControl(); })
            value->attachControl();
    }
    static void detach(T* value)
    {
        if constexpr (requires { value->detachControl(); })
            value->detachControl();
    }

    T* m_value = nullptr;
    bool m_owned = false;
};
