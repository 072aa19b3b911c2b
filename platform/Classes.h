// The platform's component model: named components in an ownership tree, with
// a loading state, notifications of insertion and removal, and free
// notifications between components that point at each other.
//
// Ownership: a component made with an owner (or inserted into one) is owned by
// it, and the owner deletes it when the owner is destroyed. Such a component is
// made with new; one on the stack or in a unique_ptr must be destroyed before
// its owner (it then leaves the owner by itself). Components are used by one
// thread at a time (the user interface's or a session's).
#pragma once

#include "platform/SysUtils.h"

#include <string>
#include <vector>

namespace zam {

class TComponent;

// Raised for a bad component name and a name taken by another component of the owner.
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

enum TOperation { opInsert, opRemove };

enum TComponentStateItem {
    csLoading,    // being read from a form: property writers only store values
    csDestroying, // being destroyed, or its owner is
    csDesigning,  // edited in a form designer
};

class TComponentState {
public:
    bool Contains(TComponentStateItem Item) const { return (FBits & Bit(Item)) != 0; }
    void Include(TComponentStateItem Item) { FBits |= Bit(Item); }
    void Exclude(TComponentStateItem Item) { FBits &= ~Bit(Item); }
    bool Empty() const { return FBits == 0; }

private:
    static unsigned Bit(TComponentStateItem Item) { return 1u << unsigned(Item); }
    unsigned FBits = 0;
};

// A component's name: reads as a string, and writing it renames the component
// through its virtual SetName (so a subclass follows every rename).
class TComponentName : public std::string {
public:
    TComponentName(const TComponentName&) = delete;
    TComponentName& operator=(const std::string& Value);
    TComponentName& operator=(const char* Value) { return *this = std::string(Value ? Value : ""); }
    TComponentName& operator=(const TComponentName& Value) { return *this = static_cast<const std::string&>(Value); }

private:
    friend class TComponent;
    explicit TComponentName(TComponent& Component) : FComponent(Component) {}
    void Store(const std::string& Value) { std::string::operator=(Value); }

    // Changes that would bypass SetName.
    using std::string::append;
    using std::string::assign;
    using std::string::clear;
    using std::string::erase;
    using std::string::insert;
    using std::string::operator+=;
    using std::string::pop_back;
    using std::string::push_back;
    using std::string::replace;
    using std::string::resize;
    using std::string::swap;

    TComponent& FComponent;
};

class TComponent {
private:
    TComponent* FOwner = nullptr;

public:
    // Joins AOwner (see InsertComponent). The owner and its components are told
    // from here, while only this TComponent part exists: a receiver that looks
    // for a subclass finds it only in components inserted by InsertComponent.
    explicit TComponent(TComponent* AOwner = nullptr);
    // Marks the tree csDestroying, leaves the owner (which tells its
    // components), tells the components linked by FreeNotification, then frees
    // the owned components, the last first. A subclass whose destructor must
    // be seen as destroying calls Destroying() first.
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponentName Name{*this};
    TComponent* const& Owner{FOwner}; // read only: InsertComponent/RemoveComponent move a component

    // The class's own name, as diagnostics show it ("TEasySession").
    std::string ClassName() const;

    // ---- owned components, in insertion order ----
    int ComponentCount() const { return int(FComponents.size()); }
    // Raises "List index out of bounds (n)" outside 0..ComponentCount-1.
    TComponent* Components(int Index) const;
    // The owned component of that name, ignoring the case of A to Z; nullptr when none.
    TComponent* FindComponent(const std::string& AName) const;
    // Takes ownership of AComponent (leaving its former owner), then tells this
    // component (opInsert), which passes the news on to its components. The
    // component takes over csLoading and csDesigning. Refused when it would own
    // itself or one of its owners, or when its name is taken here.
    void InsertComponent(TComponent* AComponent);
    // Gives AComponent up (the caller owns it now); told as opRemove.
    void RemoveComponent(TComponent* AComponent);
    // Frees every owned component, the last first.
    void DestroyComponents();

    // ---- free notifications ----
    // AComponent is told (opRemove) when this component is destroyed, and this
    // one when AComponent is; a component of the same owner hears it from the
    // owner instead, so once. Destruction drops the link.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // ---- state ----
    TComponentState ComponentState() const { return FComponentState; }
    // Sets or clears csDesigning on this component and, when SetChildren, on the tree it owns.
    void SetDesigning(bool Value, bool SetChildren = true);
    // A stand-in for reading a form: BeginLoading marks this component and the
    // tree it owns csLoading (components inserted meanwhile get it too);
    // EndLoading calls Loaded on each still loading, this one first, then its
    // components in tree order. When one Loaded raises, the others still run
    // and the first exception is passed on.
    void BeginLoading();
    void EndLoading();

    // Renames; an empty name is always allowed, any other must be an identifier
    // (letters, digits, "_", no leading digit) and free among the owner's
    // components. Overrides call this first.
    virtual void SetName(const std::string& NewName);

protected:
    // After loading: clears csLoading. Overrides call this first.
    virtual void Loaded();
    // AComponent was inserted into or removed from this component, or one
    // linked by FreeNotification is being destroyed. The base passes the news
    // of its own components' insertion and removal on to its other components.
    // For opRemove the component may be partly destroyed: compare it, do not use
    // it. Overrides call this first and do not raise.
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    // Marks this component and the tree it owns csDestroying.
    void Destroying();

private:
    void ValidateRename(const TComponent* AComponent, const std::string& NewName) const;
    void Remove(TComponent* AComponent);
    void RemoveFreeNotifications(const TComponent* FormerOwner);
    void SetLoadingTree();
    TComponent* FirstLoading();
    bool IsSelfOrOwner(const TComponent* AComponent) const;

    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    TComponentState FComponentState;
};

} // namespace zam
