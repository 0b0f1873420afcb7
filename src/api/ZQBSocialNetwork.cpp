/*
 * Makes social network values whose names pass through repairUtf8, and a fixed set of accessors.
 * Each accessor answers one network built from its two-letter code on its first call.
 */
#include <ZQBAnalytics/ZQBSocialNetwork.hpp>

#include "api/PublicCall.hpp"
#include "foundation/TextUtils.hpp"

#include <utility>

ZQBSocialNetwork::ZQBSocialNetwork(std::string name) : name_(std::move(name)) {
    // Kept as given when it cannot be repaired for want of memory.
    zqb::api::valueCall("ZQBSocialNetwork", [this] { name_ = zqb::text::repairUtf8(name_); });
}

// Each expansion defines an accessor holding a function-local static. The static is built once,
// thread-safely, on the first call and is destroyed at exit.
#define ZQB_SOCIAL_NETWORK(member, code)                 \
    const ZQBSocialNetwork& ZQBSocialNetwork::member() { \
        static const ZQBSocialNetwork network(code);     \
        return network;                                  \
    }

ZQB_SOCIAL_NETWORK(facebook, "fb")
ZQB_SOCIAL_NETWORK(vkontakte, "vk")
ZQB_SOCIAL_NETWORK(twitter, "tw")
ZQB_SOCIAL_NETWORK(googleplus, "gp")
ZQB_SOCIAL_NETWORK(whatsapp, "wp")
ZQB_SOCIAL_NETWORK(viber, "vb")
ZQB_SOCIAL_NETWORK(evernote, "en")
ZQB_SOCIAL_NETWORK(googlemail, "gm")
ZQB_SOCIAL_NETWORK(linkedin, "in")
ZQB_SOCIAL_NETWORK(pinterest, "pi")
ZQB_SOCIAL_NETWORK(qzone, "qq")
ZQB_SOCIAL_NETWORK(reddit, "rt")
ZQB_SOCIAL_NETWORK(renren, "rr")
ZQB_SOCIAL_NETWORK(tumblr, "tb")

#undef ZQB_SOCIAL_NETWORK
