#pragma once

// Scripts the helper injects into the page. The page's own world only ever
// sees the bound functions; the message channel to the helper lives in an
// isolated script world that exists in the top frame alone, so frames of
// other origins can never reach it.

#include <string>

namespace plom::webview::helper
{
/** Name of the isolated world and of the message channel inside it. */
inline constexpr const char* relayWorld = "plom-native-relay";
inline constexpr const char* relayChannel = "plomNativeRelay";

/** DOM event on the document that carries a call from the page's world to the relay. */
inline constexpr const char* callEventName = "plom-native-call";

/** Runs in the isolated world of the top frame: forwards calls to the
    helper as "<address of the calling document>\n<call>". The address is read
    here, where the page's scripts cannot reach, so the helper can trust it.
    A serialised address never holds a raw line break. */
inline std::string relayScript()
{
    return std::string ("document.addEventListener('") + callEventName + "', function (e) {"
                                                                         "  if (typeof e.detail === 'string')"
                                                                         "    window.webkit.messageHandlers." +
           relayChannel + ".postMessage (window.location.href + '\\n' + e.detail);"
                          "}, true);";
}

/** Defines window.<name>(...args) in the page's world. Each call returns a
    promise that the host resolves through window.__plomNative.resolve. */
inline std::string bindingScript (const std::string& quotedName)
{
    return "(function () {"
           "  var host = window.__plomNative;"
           "  if (! host) {"
           "    host = { nextId: 1, pending: new Map(),"
           "             resolve: function (id, value) {"
           "               var done = this.pending.get (id);"
           "               if (done) { this.pending.delete (id); done (value); } } };"
           "    Object.defineProperty (window, '__plomNative', { value: host });"
           "  }"
           "  var name = " +
           quotedName + ";"
                        "  window[name] = function () {"
                        "    var args = Array.prototype.slice.call (arguments);"
                        "    return new Promise (function (resolve) {"
                        "      var id = host.nextId++;"
                        "      host.pending.set (id, resolve);"
                        "      document.dispatchEvent (new CustomEvent ('" +
           std::string (callEventName) + "',"
                                         "        { detail: JSON.stringify ({ id: id, name: name, args: args }) }));"
                                         "    });"
                                         "  };"
                                         "})();";
}

/** Removes window.<name> from the current document. */
inline std::string unbindScript (const std::string& quotedName)
{
    return "delete window[" + quotedName + "];";
}
} // namespace plom::webview::helper
