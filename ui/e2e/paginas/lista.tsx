// A page of its own for the inbox's conversation list, over the real core: the pane as the inbox mounts it on the
// left, fed by the page's message bus, and the open conversation's id on the right. Built by the browser tests only.

import "../../src/theme/tokens.css";

import { useState } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";

import { PanelConversaciones } from "../../src/bandeja/lista/PanelConversaciones";
import { crearBusMensajes } from "../../src/datos/bandejaBus";
import { crearPuertos, ProveedorPuertos } from "../../src/datos/puertos";
import { crearTraducciones } from "../../src/i18n/traducciones";
import { escuchaDelShell, puenteDelShell } from "../../src/navegador";

const invocar = puenteDelShell();
const escuchar = escuchaDelShell();
if (!invocar || !escuchar) throw new Error("la página de prueba necesita el puente");
const puertos = crearPuertos(invocar);
const bus = crearBusMensajes(puertos.baseMigrada, escuchar);
bus.conectarEntrada();
const traducciones = crearTraducciones("es");
const suscribir = (oyente: Parameters<typeof bus.suscribirMensajes>[0]) => bus.suscribirMensajes(oyente);

if (window.matchMedia("(prefers-color-scheme: dark)").matches) document.documentElement.dataset["theme"] = "dark";

function Pagina() {
  const [abierta, setAbierta] = useState<string | null>(null);
  return (
    <main style={{ display: "grid", gridTemplateColumns: "400px 1fr", height: "100vh", fontFamily: "system-ui" }}>
      <PanelConversaciones seleccionada={abierta} alSeleccionar={setAbierta} suscribirMensajes={suscribir} />
      <section data-abierta={abierta ?? ""} style={{ padding: "1rem", background: "var(--color-chat-wallpaper)" }} />
    </main>
  );
}

const raiz = document.getElementById("root");
if (raiz) {
  createRoot(raiz).render(
    <I18nextProvider i18n={traducciones}>
      <ProveedorPuertos puertos={puertos}>
        <Pagina />
      </ProveedorPuertos>
    </I18nextProvider>,
  );
}
