import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

// The frame and its screens mount here; until they exist the page renders nothing of its own.
function Aplicacion(): null {
  return null;
}

const raiz = document.getElementById("root");
if (raiz) {
  createRoot(raiz).render(
    <StrictMode>
      <Aplicacion />
    </StrictMode>,
  );
}
