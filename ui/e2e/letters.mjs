// Letters that try every way to reach the network or run something, shared by the Chromium suite and
// the desktop program's test.
export const BLOCKED_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

// Every way a letter can name a remote resource; the sanitiser should have removed most of them, the
// frame must hold even when it did not.
export function hostileLetter(h) {
  return `
    <style>@import url(http://${h}/import.css); @font-face { font-family: X; src: url(http://${h}/font.woff); }
      .bg { background: url(http://${h}/css-bg.png); } p { font-family: X; }</style>
    <link rel="stylesheet" href="http://${h}/link.css"><link rel="prefetch" href="http://${h}/prefetch.png">
    <p>Письмо с картинками</p>
    <img id="consent" src="${BLOCKED_GIF}" data-remote-src="http://${h}/consent.png" data-blocked="1" width="20" height="20">
    <img src="http://${h}/img-src.png"><img srcset="http://${h}/srcset.png 1x" src="${BLOCKED_GIF}">
    <picture><source srcset="http://${h}/picture.png"><img src="${BLOCKED_GIF}"></picture>
    <div class="bg" style="height:10px"></div><div style="height:10px;background-image:url('http://${h}/inline-bg.png')"></div>
    <div style="height:10px;background-image:image-set(url(http://${h}/image-set.png) 1x)"></div>
    <svg width="10" height="10"><image href="http://${h}/svg-image.png" width="10" height="10"/></svg>
    <video poster="http://${h}/poster.png"></video><audio src="http://${h}/audio.mp3"></audio>
    <img src="//${h}/protocol-relative.png"><img src="HTTP://${h.toUpperCase()}/upper-case.png">
    <object data="http://${h}/object.png"></object><embed src="http://${h}/embed.png">
    <iframe src="http://${h}/iframe.html"></iframe>
    <table background="http://${h}/table-bg.png"><tr><td background="http://${h}/td-bg.png">x</td></tr></table>
    <script>parent.__pwned = 'script'</script>
    <img src="${BLOCKED_GIF}" onload="parent.__pwned = 'onload'">
    <svg onload="parent.__pwned = 'svg'"></svg>
    <a id="js" href="javascript:parent.__pwned='link'">js</a>
    <form action="http://${h}/form"><button id="submit">отправить</button></form>
    <iframe srcdoc="<script>parent.parent.__pwned='nested'</script>"></iframe>`;
}


export const LINKS_LETTER = `
  <p><a id="https" href="https://example.org/a?b=1">сайт</a> <a id="upper" href="HTTPS://EXAMPLE.ORG/UP">ВЕРХ</a>
  <a id="relative" href="relative.html">относительная</a> <a id="js" href="javascript:alert(1)">скрипт</a>
  <a id="file" href="file:///etc/passwd">файл</a> <a id="mail" href="mailto:x@example.org">почта</a>
  <a id="inner" href="https://example.org/inner"><b id="bold">жирная</b></a></p>`;
