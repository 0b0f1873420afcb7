#pragma once

#include <ZQBAnalytics/ZQBSocialNetwork.hpp>

#include "foundation/HeapBytes.hpp"

#include <string>

namespace zqb {

// A social network as a queued call carries it: its name, copied on the host's thread.
struct ZQBSocialNetworkLocal {
    std::string name;

    static ZQBSocialNetworkLocal from(const ZQBSocialNetwork& network) { return {network.name()}; }
    // What the copy holds in the heap while its call waits.
    std::size_t heapBytes() const { return zqb::heapBytes(name); }

    bool operator==(const ZQBSocialNetworkLocal&) const = default;
};

}  // namespace zqb
