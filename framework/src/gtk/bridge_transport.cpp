// The bridge transport: the page's command channel into the framework, its answers, and the
// token each committed document gets for its calls.
#include "gtk_runtime_class.hpp"
#include "signal_trampoline.hpp"

#include <memory>

namespace framework::gtk {

namespace {

constexpr const char* IPC_HANDLER = "__ipc__";

std::string string_at(JSCValue* array, unsigned index) {
    auto item = gobject_ptr<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, index));
    if (!item || !jsc_value_is_string(item.get()))
        return "";
    gchar_ptr text(jsc_value_to_string(item.get()));
    return text ? text.get() : "";
}

} // namespace

void GtkRuntime::connect_bridge(WebKitUserContentManager* manager, SignalContext* ctx) {
    std::string signal = std::string("script-message-with-reply-received::") + IPC_HANDLER;
    connect_signal<&GtkRuntime::handle_ipc>(manager, signal.c_str(), ctx);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, IPC_HANDLER,
                                                                           nullptr);
}

gboolean GtkRuntime::handle_ipc(const std::string& label, JSCValue* value,
                                WebKitScriptMessageReply* reply) {
    auto* record = view(label);
    // The bridge script posts [document token, JSON body]; anything else comes from no page.
    std::string token, body;
    if (jsc_value_is_array(value)) {
        token = string_at(value, 0);
        body = string_at(value, 1);
    } else if (jsc_value_is_string(value)) {
        gchar_ptr text(jsc_value_to_string(value));
        body = text ? text.get() : "";
    }
    std::string page_url;
    if (record)
        page_url = record->documents.url_of(token).value_or("");
    auto context = gobject_ptr<JSCContext>::retain(jsc_value_get_context(value));
    // Let go of the reply once answered, on the thread that answers, as copies of the answer
    // may end elsewhere.
    auto owned_reply =
        std::make_shared<script_message_reply_ptr>(script_message_reply_ptr::retain(reply));
    auto answer = [owned_reply, context](std::string envelope) {
        auto result =
            gobject_ptr<JSCValue>::adopt(jsc_value_new_string(context.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(owned_reply->get(), result.get());
        *owned_reply = {};
    };
    if (!listener_ || !record) {
        answer(R"({"ok":false,"value":"IPC unavailable"})");
        return TRUE;
    }
    listener_->on_ipc_message(label, page_url, body, std::move(answer));
    return TRUE;
}

// A committed document gets its token before its calls leave the page; calls made earlier wait
// for it in the bridge script.
void GtkRuntime::give_document_token(ViewRecord& record) {
    const char* uri = webkit_web_view_get_uri(record.view);
    auto token = record.documents.commit(uri ? uri : "");
    auto script = "window.__ipc__ && window.__ipc__.attach('" + token + "')";
    webkit_web_view_evaluate_javascript(record.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace framework::gtk
