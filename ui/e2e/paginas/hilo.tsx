// A page of its own for the conversation thread, over the real core: the thread of the conversation named in the
// address (?c=…&a=…&jid=…) as the inbox mounts it, following the core's message events through the page's bus.
// Without a conversation it only migrates the store and says so, for the test to seed it. Built by the browser
// tests only.

import "../../src/theme/tokens.css";

import { useState } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";

import { BotonProcesoPensamiento } from "../../src/bandeja/hilo/Cerebro";
import { Hilo, type NovedadHilo } from "../../src/bandeja/hilo/Hilo";
import { crearBusMensajes } from "../../src/datos/bandejaBus";
import { crearPuertos, ProveedorPuertos } from "../../src/datos/puertos";
import { crearTraducciones } from "../../src/i18n/traducciones";
import { escuchaDelShell, puenteDelShell } from "../../src/navegador";

const invocar = puenteDelShell();
const escuchar = escuchaDelShell();
if (!invocar || !escuchar) throw new Error("la página de prueba necesita el puente");
const puertos = crearPuertos(invocar);
const traducciones = crearTraducciones("es");
const bus = crearBusMensajes(puertos.baseMigrada, escuchar);
const parametros = new URLSearchParams(location.search);
const conversacionId = parametros.get("c");

if (window.matchMedia("(prefers-color-scheme: dark)").matches) document.documentElement.dataset["theme"] = "dark";

function suscribir(oyente: (n: NovedadHilo) => void): () => void {
  return bus.suscribirMensajes((e) => {
    if (e.conversacionId !== conversacionId) return;
    oyente({ clase: e.tipo === "mensaje_nuevo" ? "nuevo" : "actualizado", mensaje: e.mensaje });
  });
}

function Pagina({ conversacion }: { conversacion: string }) {
  const [analisis, setAnalisis] = useState(false);
  return (
    <main style={{ display: "flex", flexDirection: "column", height: "100vh" }}>
      <header style={{ display: "flex", justifyContent: "flex-end", padding: "0.25rem" }}>
        <BotonProcesoPensamiento activo={analisis} alAlternar={() => setAnalisis((a) => !a)} />
      </header>
      <div style={{ flex: 1, minHeight: 0 }}>
        <Hilo
          conversacionId={conversacion}
          agenteId={parametros.get("a")}
          jid={parametros.get("jid")}
          suscribir={suscribir}
          analisis={analisis}
          citar={() => undefined}
        />
      </div>
    </main>
  );
}

void puertos.baseMigrada().then(() => {
  document.body.dataset["listo"] = "si";
  bus.conectarEntrada();
  const raiz = document.getElementById("root");
  if (!raiz || !conversacionId) return;
  createRoot(raiz).render(
    <I18nextProvider i18n={traducciones}>
      <ProveedorPuertos puertos={puertos}>
        <Pagina conversacion={conversacionId} />
      </ProveedorPuertos>
    </I18nextProvider>,
  );
});
