/*
 * Builds the scripts put into the page before it runs. The agent script sets the two globals
 * naming the host kind; the init script adds a zoom global and a setter for it, then appends the
 * shared page script. Numbers go through std::to_chars, so the zoom text never takes the host
 * locale's decimal comma.
 */
#include "webui/PageStartupScript.h"

#include <array>
#include <charconv>

namespace plom::webui
{
namespace
{
juce::String sixDecimals (double value)
{
    std::array<char, 400> buffer {};
    // Fixed form with six decimals: a zoom of 1.5 becomes "1.500000", and the text length comes
    // from the end pointer that to_chars returns.
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
    return juce::String (buffer.data(), (size_t) (result.ptr - buffer.data()));
}

// ASCII only: the two symbols are script escapes (U+26A0 U+FE0F, U+2713).
const char* const pageScriptText = R"JS(
document.addEventListener('DOMContentLoaded', function () {
  var post = function (eventType, data) { window.sendMessageToPlugin({ eventType: eventType, data: data }); };

  var overlay = document.createElement('div');
  overlay.id = 'offlineOverlay';
  overlay.style.cssText = 'position:fixed;top:0;left:0;width:100%;height:100%;background:rgba(0, 0, 0, 0.9);'
    + 'display:flex;flex-direction:column;align-items:center;justify-content:center;z-index:10000000;color:#ffffff;'
    + 'text-align:center;font-family:-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif;';
  var title = document.createElement('h1');
  title.id = 'offlineTitle';
  var message = document.createElement('p');
  message.id = 'offlineMessage';
  message.style.opacity = '0.8';
  var retry = document.createElement('button');
  retry.id = 'retryButton';
  retry.textContent = 'Retry Connection';
  retry.style.cssText = 'display:none;padding:12px 24px;background:#8465FF;color:#ffffff;border:none;'
    + 'border-radius:6px;font-size:16px;cursor:pointer;';
  retry.addEventListener('mouseenter', function () { retry.style.background = 'rgb(116, 81, 255)'; });
  retry.addEventListener('mouseleave', function () { retry.style.background = '#8465FF'; });
  retry.addEventListener('click', function () { post('Plugin::reloadWebView', {}); });
  overlay.appendChild(title);
  overlay.appendChild(message);
  overlay.appendChild(retry);

  var corner = document.createElement('div');
  corner.id = 'resizeTriangle';
  corner.style.cssText = 'position:fixed;bottom:5px;right:5px;cursor:nwse-resize;user-select:none;'
    + '-webkit-user-select:none;pointer-events:none;z-index:1000000;';
  var handle = document.createElement('div');
  handle.id = 'resizeHandle';
  handle.style.cssText = 'position:absolute;bottom:4px;right:4px;width:13px;height:13px;cursor:nwse-resize;opacity:0;';
  var dots = '';
  [[10, 0], [10, 5], [5, 5], [10, 10], [5, 10], [0, 10]].forEach(function (p) {
    dots += '<rect x="' + p[0] + '" y="' + p[1] + '" width="3" height="3" rx="1" fill="#696969"/>';
  });
  handle.innerHTML = '<svg width="13" height="13" viewBox="0 0 13 13" xmlns="http://www.w3.org/2000/svg">' + dots + '</svg>';
  corner.appendChild(handle);
  document.body.appendChild(corner);

  var resizing = false, startX = 0, startY = 0, dropsBlocked = false;
  var cancel = function (e) { e.preventDefault(); };
  var onMove = function (e) {
    if (!resizing) return;
    if (!dropsBlocked) {
      dropsBlocked = true;
      document.addEventListener('dragover', cancel);
      document.addEventListener('drop', cancel);
    }
    document.body.style.cursor = 'nwse-resize';
    post('Plugin::resizeDelta', { dx: String(e.clientX - startX), dy: String(e.clientY - startY) });
  };
  var onUp = function () {
    if (resizing) post('Plugin::resizeEnd', {});
    resizing = false;
    document.removeEventListener('mousemove', onMove);
    document.removeEventListener('mouseup', onUp);
    document.body.style.cursor = 'default';
  };
  document.addEventListener('mousedown', function (e) {
    if (e.clientX >= window.innerWidth - 25 && e.clientY >= window.innerHeight - 25) {
      resizing = true;
      startX = e.clientX;
      startY = e.clientY;
      document.body.style.cursor = 'nwse-resize';
      post('Plugin::resizeStart', {});
      document.addEventListener('mousemove', onMove);
      document.addEventListener('mouseup', onUp);
      e.preventDefault();
    }
  });

  var updateOfflineStatus = function () {
    if (!navigator.onLine) {
      if (!overlay.parentNode) document.body.appendChild(overlay);
      title.textContent = '\u26A0\uFE0F You\'re Offline';
      message.textContent = 'Please check your internet connection';
      retry.style.display = 'none';
    } else if (overlay.parentNode) {
      title.textContent = '\u2713 You\'re Back Online!';
      message.textContent = 'Click the button below to reload';
      retry.style.display = 'inline-block';
    }
  };
  window.addEventListener('online', updateOfflineStatus);
  window.addEventListener('offline', updateOfflineStatus);
  updateOfflineStatus();

  var bodyStyle = document.body.style;
  bodyStyle.userSelect = 'none';
  bodyStyle.webkitUserSelect = 'none';
  bodyStyle.MozUserSelect = 'none';
  bodyStyle.msUserSelect = 'none';
});
)JS";
} // namespace

juce::String userAgentFor (bool isStandalone)
{
    // The same text serves as the user agent and as the window.plomUserAgent value in both
    // scripts.
    return isStandalone ? "Plom/Standalone" : "Plom/Plugin";
}

juce::String createAgentScript (bool isStandalone)
{
    // Unlike createInitScript, this joins its two assignments without line breaks and sets no
    // zoom.
    return "window.plomUserAgent = '" + userAgentFor (isStandalone) + "';" + "window.plomAppType = '" + (isStandalone ? "standalone" : "plugin") + "';";
}

const juce::String& pageScript()
{
    // Built once on the first call and kept for the program's life. On DOMContentLoaded the script
    // covers the page with an offline notice while navigator.onLine is false, then shows a button
    // posting Plugin::reloadWebView once online again. A press within 25 pixels of the
    // bottom-right corner posts Plugin::resizeStart, then Plugin::resizeDelta with dx and dy as
    // texts measured from the press point, and Plugin::resizeEnd on release; after the first move,
    // drag-over and drop events are cancelled. Text selection on the body is turned off.
    static const juce::String text (pageScriptText);
    return text;
}

juce::String createInitScript (double zoom, bool isStandalone)
{
    // window.setZoomFactor only overwrites window.PLOMGLOBALPLUGIN.zoomFactor and changes no
    // layout by itself.
    return "window.PLOMGLOBALPLUGIN = { zoomFactor: " + sixDecimals (zoom) + " };\n" + "window.plomUserAgent = '" + userAgentFor (isStandalone) + "';\n" + "window.plomAppType = '" + juce::String (isStandalone ? "standalone" : "plugin") + "';\n" + "window.setZoomFactor = function(factor) { window.PLOMGLOBALPLUGIN.zoomFactor = factor; };\n" + pageScript();
}
} // namespace plom::webui
