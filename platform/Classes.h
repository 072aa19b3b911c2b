// The least of the platform's component framework that the engine reads:
// a named component with an owner.
#pragma once

#include <string>

namespace zam {

class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr) : Owner(owner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string Name;
    TComponent* Owner;
};

} // namespace zam
