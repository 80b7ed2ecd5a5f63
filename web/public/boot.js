// Applies the remembered theme before the first paint. A separate file, because the
// pages' policy refuses inline scripts.
(function () {
  try {
    var theme = window.localStorage.getItem("quembly.theme");
    if (theme === "dark" || theme === "light") {
      document.documentElement.setAttribute("data-theme", theme);
    }
  } catch (e) {
    // Storage unavailable: the page starts light.
  }
})();
