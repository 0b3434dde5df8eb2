// The interface through which windows, controls, lists and managers learn of changes to a node they
// watch. Every operation does nothing by default.
#pragma once

class CDataBaseNode;
class IDataBaseValue;

class IDataBaseNodeObserver
{
public:
    virtual ~IDataBaseNodeObserver() = default;
    // The node is being removed (deleted or hidden); the observer is dropped afterwards.
    virtual void nodeDeleted(CDataBaseNode* /*node*/) {}
    virtual void nodeUpdated(CDataBaseNode* /*node*/) {}
    // Revert put another value object in place; nodeUpdated follows.
    virtual void valueReplaced(CDataBaseNode* /*node*/, IDataBaseValue* /*oldValue*/,
                               IDataBaseValue* /*newValue*/)
    {
    }
    virtual void childAdded(CDataBaseNode* /*child*/, CDataBaseNode* /*parent*/) {}
    // deep 0: a child was added or removed; 1: a value changed further down.
    virtual void childUpdated(int /*deep*/) {}
    virtual void childCategoriesChanged() {}
    virtual void integrityChanged(CDataBaseNode* /*node*/) {}
};
