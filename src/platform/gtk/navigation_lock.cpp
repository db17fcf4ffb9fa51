// The navigation lock: the view stays on the app origin; links out go to the
// system's opener, for the opener's schemes only.

#include <string>

#include "base/diagnostics.hpp"
#include "platform/desktop/opener.hpp"
#include "platform/gtk/host_state.hpp"
#include "shell/grants.hpp"

namespace vesk::platform::gtk {

bool is_app_uri(std::string_view uri) {
    return uri == kOrigin
           || (uri.starts_with(kOrigin) && uri.size() > kOrigin.size()
               && (uri[kOrigin.size()] == '/' || uri[kOrigin.size()] == '?'
                   || uri[kOrigin.size()] == '#'));
}

gboolean DesktopHost::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Links out of the page go to the system's handler, for the opener's schemes only.
    if (webkit_navigation_action_is_user_gesture(action) && shell::opener_url_allowed(uri)) {
        if (auto opened = desktop::open_uri(uri); !opened)
            base::diag("could not open a link: ", opened.error().message);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace vesk::platform::gtk
