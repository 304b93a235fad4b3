import "./theme/tokens.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";

import { useInformeListo } from "./informeListo";
import { iniciar, type Inicio } from "./inicio";

const inicio = iniciar();

// Stands where the quit-confirmation host, the update gate and the frame will mount; it already sends the ready
// report that the frame owes after its first mount.
function Aplicacion({ invocar }: Pick<Inicio, "invocar">): null {
  useInformeListo(invocar);
  return null;
}

const raiz = document.getElementById("root");
if (raiz) {
  createRoot(raiz).render(
    <StrictMode>
      <I18nextProvider i18n={inicio.traducciones}>
        <Aplicacion invocar={inicio.invocar} />
      </I18nextProvider>
    </StrictMode>,
  );
}
