// Shared by the switcher's sources: the identity rules with their costly parts (launcher
// targets, exe identities) worked out at most once, for loops that compare many pairs.
#pragma once

#include "core/switcher.hpp"
#include "core/unicode.hpp"

#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

namespace pallwick::switcher::detail {

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

bool blank(std::string_view text);

// A record and, once asked for, its launcher target.
class Known {
  public:
    explicit Known(const App& app) : app_(&app) {}
    const App& app() const { return *app_; }
    const std::optional<std::string>& target() const {
        if (!target_) target_.emplace(app_->launcher_target());
        return *target_;
    }

  private:
    const App* app_;
    mutable std::optional<std::optional<std::string>> target_;
};

// A window's owner texts and, once asked for, the exe identity of its path.
class Owned {
  public:
    explicit Owned(Owner owner) : owner_(owner) {}
    const Owner& owner() const { return owner_; }
    const std::string& exe_identity() const {
        if (!exe_identity_) exe_identity_ = switcher::exe_identity(owner_.path);
        return *exe_identity_;
    }

  private:
    Owner owner_;
    mutable std::optional<std::string> exe_identity_;
};

bool same_identity(const Known& a, const Known& b);
bool matches(const Known& app, const Owned& window);

// Owners grouped by their bundle identifier with A-Z folded: an application that has a
// bundle identifier owns exactly the owners of its group (the first rule of `matches`), so
// only applications without one are tested against every owner.
class OwnerIndex {
  public:
    explicit OwnerIndex(std::vector<Owned> owners) : owners_(std::move(owners)) {
        for (std::size_t i = 0; i < owners_.size(); ++i)
            by_bundle_[unicode::ascii_lower(owners_[i].owner().bundle)].push_back(i);
    }

    // Calls `f(i)` for the position of each owner the application owns, in order.
    template <class F> void for_each_owned(const Known& app, F&& f) const {
        if (!app.app().bundle.empty()) {
            const auto group = by_bundle_.find(unicode::ascii_lower(app.app().bundle));
            if (group == by_bundle_.end()) return;
            for (const auto i : group->second)
                f(i);
            return;
        }
        for (std::size_t i = 0; i < owners_.size(); ++i)
            if (matches(app, owners_[i])) f(i);
    }

  private:
    std::vector<Owned> owners_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_bundle_;
};

// A saved usage record as `count` compares it.
struct CountedOwner {
    Owned owner;
    uint64_t count = 0;
};
std::vector<CountedOwner> counted_owners(const UsageHistory& history);
uint64_t count(const Known& app, std::span<const CountedOwner> records);

} // namespace pallwick::switcher::detail
