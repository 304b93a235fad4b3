// Sets the colour theme before anything is painted, so a dark start never flashes light. It is a file of its own
// because the page's policy runs no inline script. It repeats the decision of src/theme/tema.ts (without the
// migration of the older key, which the main module does); a test keeps the two in step.
(function () {
  var tema = "light";
  var elegido = null;
  var antiguo = null;
  try {
    elegido = window.localStorage.getItem("tirsa-dulvo-tema-elegido");
    antiguo = window.localStorage.getItem("tirsa-dulvo-theme");
  } catch {
    // Without storage the computer's scheme still decides.
  }
  if (elegido === "light" || elegido === "dark") {
    tema = elegido;
  } else if (antiguo === "dark") {
    tema = "dark";
  } else {
    try {
      if (window.matchMedia("(prefers-color-scheme: dark)").matches) tema = "dark";
    } catch {
      // No media query: stay light.
    }
  }
  document.documentElement.setAttribute("data-theme", tema);
})();
