import "./theme/tokens.css";
import "./marco/marco.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";

import { Aplicacion } from "./aplicacion";
import { crearPuertos, ProveedorPuertos } from "./datos/puertos";
import { iniciar } from "./inicio";

const inicio = iniciar();
const puertos = inicio.invocar ? crearPuertos(inicio.invocar) : null;

const raiz = document.getElementById("root");
if (raiz) {
  createRoot(raiz).render(
    <StrictMode>
      <I18nextProvider i18n={inicio.traducciones}>
        <ProveedorPuertos puertos={puertos}>
          <Aplicacion
            tema={inicio.tema}
            acciones={inicio.acciones}
            zoom={inicio.zoom}
            almacen={inicio.almacen}
            escuchar={inicio.escuchar}
          />
        </ProveedorPuertos>
      </I18nextProvider>
    </StrictMode>,
  );
}
