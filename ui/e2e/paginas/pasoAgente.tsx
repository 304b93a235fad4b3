// A page of its own for the agent step, over the real core: the step as the guide mounts it, behind the guide's
// unsaved-changes guard, with one way out ("Salir") that passes the guard. Built by the browser tests only.

import "../../src/theme/tokens.css";

import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";

import type { Agente } from "../../src/datos/agentes";
import { crearPuertos } from "../../src/datos/puertos";
import { puertoAgenteDe } from "../../src/datos/puertosAgente";
import { PasoAgente } from "../../src/guia/PasoAgente";
import { crearTraducciones } from "../../src/i18n/traducciones";
import { useGuardia } from "../../src/marco/guardia";
import { puenteDelShell } from "../../src/navegador";

const invocar = puenteDelShell();
if (!invocar) throw new Error("la página de prueba necesita el puente");
const puertos = crearPuertos(invocar);
const traducciones = crearTraducciones("es");
const puerto = puertoAgenteDe(puertos, () => traducciones.t("activacion.agente.nombre.predeterminado"));

function Pagina() {
  const [agente, setAgente] = useState<Agente | null | undefined>(undefined);
  const [fuera, setFuera] = useState(false);
  const { guardia, dialogo } = useGuardia();
  useEffect(() => {
    void puerto.agente().then(setAgente);
  }, []);
  if (agente === undefined) return null;
  return (
    <main data-paso={fuera ? "fuera" : "agente"}>
      <button type="button" onClick={() => guardia.pasar(() => setFuera(true))}>
        Salir
      </button>
      {!fuera && (
        <PasoAgente
          puerto={puerto}
          agente={agente}
          registrarFallo={puertos.registrarFallo}
          onInforme={(sucio, guardar) => guardia.informar(sucio, guardar)}
          onContinuar={() => setFuera(true)}
        />
      )}
      {dialogo}
    </main>
  );
}

const raiz = document.getElementById("root");
if (raiz) {
  createRoot(raiz).render(
    <I18nextProvider i18n={traducciones}>
      <Pagina />
    </I18nextProvider>,
  );
}
