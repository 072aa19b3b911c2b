/*
 * Keeps components in an ownership tree and carries news of insertion and removal through it.
 * Insertion checks for cycles and taken names before it changes anything, then links both sides
 * and notifies; removal notifies first and unlinks afterwards, because Notification passes on news
 * only of components still owned. Links made by FreeNotification are held at both ends, so
 * whichever component dies first can tell the other and clear its entry. Loading is a flag set on
 * a whole tree and then cleared component by component as Loaded runs.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>
#include <exception>

namespace zam {

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool SameNameAscii(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
}

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool IsValidIdent(const std::string& s) {
    if (s.empty() || !IsIdentStart(s.front()))
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); });
}

// Drops every occurrence and does nothing when the item is absent, so callers need not look first.
void EraseFrom(std::vector<TComponent*>& list, const TComponent* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

bool Holds(const std::vector<TComponent*>& list, const TComponent* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

TComponentName& TComponentName::operator=(const std::string& Value) {
    FComponent.SetName(Value);
    return *this;
}

// ---- life ----

TComponent::TComponent(TComponent* AOwner) {
    if (!AOwner)
        return;
    // InsertComponent can raise after linking, when a notified component raises; Remove then
    // unlinks without a second round of news.
    try {
        AOwner->InsertComponent(this);
    } catch (...) {
        // No destructor runs for a failed constructor: the owner must not keep us.
        if (FOwner)
            FOwner->Remove(this);
        throw;
    }
}

TComponent::~TComponent() {
    Destroying();
    // Kept because RemoveComponent clears FOwner, and RemoveFreeNotifications needs it to know who
    // has heard already.
    TComponent* owner = FOwner;
    if (owner)
        owner->RemoveComponent(this);
    RemoveFreeNotifications(owner);
    DestroyComponents();
}

void TComponent::Destroying() {
    if (FComponentState.Contains(csDestroying))
        return;
    FComponentState.Include(csDestroying);
    for (TComponent* c : FComponents)
        c->Destroying();
}

// Components of the former owner heard of the removal from it already.
void TComponent::RemoveFreeNotifications(const TComponent* FormerOwner) {
    // The list is read afresh each turn and the entry leaves both sides before the call, so a
    // Notification that changes links does not upset the loop.
    while (!FFreeNotifies.empty()) {
        TComponent* linked = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        EraseFrom(linked->FFreeNotifies, this);
        if (FormerOwner && (linked == FormerOwner || linked->FOwner == FormerOwner))
            continue;
        linked->Notification(this, opRemove);
    }
}

// With A, B and C owned, C goes first while A and B are told, then B while A is told. Each is
// unlinked before the delete, so its destructor finds no owner and does not call back here.
void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back();
        RemoveComponent(last); // its siblings hear of it while it is whole
        // They heard it just now: their links must not tell them twice.
        last->RemoveFreeNotification(this);
        for (TComponent* sibling : FComponents)
            last->RemoveFreeNotification(sibling);
        delete last;
    }
}

// ---- owned components ----

TComponent* TComponent::Components(int Index) const {
    if (Index < 0 || size_t(Index) >= FComponents.size())
        throw Exception(Format("List index out of bounds (%d)", {Index}));
    return FComponents[size_t(Index)];
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
    // Unnamed components have an empty Name and would otherwise match.
    if (AName.empty())
        return nullptr;
    for (TComponent* c : FComponents)
        if (SameNameAscii(c->Name, AName))
            return c;
    return nullptr;
}

bool TComponent::IsSelfOrOwner(const TComponent* AComponent) const {
    for (const TComponent* p = this; p; p = p->FOwner)
        if (p == AComponent)
            return true;
    return false;
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner == this)
        return;
    // The walk up from this component, itself included, finds loops: when A owns B, inserting A
    // into B is refused.
    if (IsSelfOrOwner(AComponent))
        throw EComponentError("TComponent.InsertComponent - a component cannot own itself or one of its owners.");
    // Checked before the former owner gives the component up, so a refusal leaves both owners
    // unchanged.
    ValidateRename(AComponent, AComponent->Name);
    FComponents.reserve(FComponents.size() + 1); // nothing below fails half-way
    if (AComponent->FOwner)
        AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    if (FComponentState.Contains(csDesigning))
        AComponent->SetDesigning(true);
    if (FComponentState.Contains(csLoading))
        AComponent->SetLoadingTree();
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner != this)
        return;
    Notification(AComponent, opRemove);
    Remove(AComponent);
}

void TComponent::Remove(TComponent* AComponent) {
    EraseFrom(FComponents, AComponent);
    AComponent->FOwner = nullptr;
    if (FComponentState.Contains(csDesigning))
        AComponent->SetDesigning(false);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
    if (!AComponent || AComponent->FOwner != this)
        return; // news of others' components is not ours to pass on
    // By index: a component told may free another.
    for (size_t i = 0; i < FComponents.size(); ++i)
        if (FComponents[i] != AComponent)
            FComponents[i]->Notification(AComponent, Operation);
}

// ---- free notifications ----

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this)
        return;
    // Each end holds the link once however often this is called, so a single
    // RemoveFreeNotification undoes it.
    if (!Holds(FFreeNotifies, AComponent))
        FFreeNotifies.push_back(AComponent);
    if (!Holds(AComponent->FFreeNotifies, this))
        AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent)
        return;
    EraseFrom(FFreeNotifies, AComponent);
    EraseFrom(AComponent->FFreeNotifies, this);
}

// ---- names ----

void TComponent::ValidateRename(const TComponent* AComponent, const std::string& NewName) const {
    if (NewName.empty())
        return;
    // The component itself is skipped, so Edit1 may be renamed to EDIT1.
    for (const TComponent* c : FComponents)
        if (c != AComponent && SameNameAscii(c->Name, NewName))
            throw EComponentError(Format("A component named %s already exists", {NewName}));
}

void TComponent::SetName(const std::string& NewName) {
    if (NewName == Name)
        return;
    if (!NewName.empty() && !IsValidIdent(NewName))
        throw EComponentError(Format("'%s' is not a valid component name", {NewName}));
    if (FOwner)
        FOwner->ValidateRename(this, NewName);
    // Store writes the string directly; assigning to Name would come back into SetName.
    Name.Store(NewName);
}

// ---- state ----

void TComponent::SetDesigning(bool Value, bool SetChildren) {
    if (Value)
        FComponentState.Include(csDesigning);
    else
        FComponentState.Exclude(csDesigning);
    if (SetChildren)
        for (TComponent* c : FComponents)
            c->SetDesigning(Value, true);
}

void TComponent::SetLoadingTree() {
    FComponentState.Include(csLoading);
    for (TComponent* c : FComponents)
        c->SetLoadingTree();
}

void TComponent::BeginLoading() { SetLoadingTree(); }

// Depth first, a component before those it owns, which gives EndLoading its order.
TComponent* TComponent::FirstLoading() {
    if (FComponentState.Contains(csLoading))
        return this;
    for (TComponent* c : FComponents)
        if (TComponent* found = c->FirstLoading())
            return found;
    return nullptr;
}

// Searching afresh each time: a Loaded may make or free components.
void TComponent::EndLoading() {
    std::exception_ptr first;
    while (TComponent* next = FirstLoading()) {
        try {
            next->Loaded();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
        // Only pointers are compared, since Loaded may have freed next; it is touched again only
        // when the search has just found it in the tree.
        if (FirstLoading() == next) // an override that skipped the base must not loop for ever
            next->FComponentState.Exclude(csLoading);
    }
    if (first)
        std::rethrow_exception(first);
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

std::string TComponent::ClassName() const {
    // typeid gives the run-time class; while a base constructor or destructor runs, that is the
    // base and not the subclass.
    const char* mangled = typeid(*this).name();
    int status = 0;
    // The demangler returns memory from malloc, hence std::free. "zam::TComponent" is cut to
    // "TComponent" below; when demangling fails the raw name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    auto scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

} // namespace zam
