// Where the settings window lives: it opens on the frame's "preferencias" action and gets the screens of the
// sections this build has, each over its port.

import { useEffect, useMemo, useState } from "react";

import { usePuertos } from "../datos/puertos";
import type { RegistroAcciones } from "../marco/acciones";
import { pantallasAgente } from "./agente/pantallaAgente";
import { SeccionComputadora } from "./computadora/SeccionComputadora";
import { crearPuertoCorreo } from "./correo/puerto";
import { SeccionCorreo } from "./correo/SeccionCorreo";
import { marcarLeida, medirPrimerosPasos } from "./primeros/medicion";
import { SeccionPrimeros } from "./primeros/SeccionPrimeros";
import type { ClaveSeccion } from "./secciones";
import { crearPuertoCuentaNube } from "./tirsa/cuentaNube";
import { SeccionTirsa } from "./tirsa/SeccionTirsa";
import { VentanaAjustes, type PantallaSeccion } from "./VentanaAjustes";

export function AnfitrionAjustes({ acciones }: { readonly acciones: RegistroAcciones }) {
  const puertos = usePuertos();
  const [abierta, setAbierta] = useState(false);

  useEffect(() => acciones.registrar("preferencias", () => setAbierta(true)), [acciones]);

  const pantallas = useMemo<Partial<Record<ClaveSeccion, PantallaSeccion>>>(() => {
    if (!puertos) return {};
    const correo = crearPuertoCorreo(puertos.invocar, puertos.baseMigrada);
    const nube = crearPuertoCuentaNube(puertos.baseMigrada);
    const medir = () => medirPrimerosPasos(puertos.baseMigrada, puertos.invocar);
    return {
      ...pantallasAgente(puertos),
      primeros: ({ ir }) => (
        <SeccionPrimeros
          medir={medir}
          marcarLeida={() => marcarLeida(puertos.baseMigrada, new Date().toISOString())}
          irASeccion={ir}
          registrarFallo={puertos.registrarFallo}
        />
      ),
      tirsa: () => <SeccionTirsa puerto={nube} />,
      correo: ({ guardia }) => (
        <SeccionCorreo puerto={correo} guardia={guardia} registrarFallo={puertos.registrarFallo} />
      ),
      computadora: () => <SeccionComputadora invocar={puertos.invocar} />,
    };
  }, [puertos]);

  const primerosSinLeer = useMemo(
    () => (puertos ? () => medirPrimerosPasos(puertos.baseMigrada, puertos.invocar).then((m) => !m.leida) : undefined),
    [puertos],
  );

  if (!abierta) return null;
  return <VentanaAjustes pantallas={pantallas} primerosSinLeer={primerosSinLeer} alCerrar={() => setAbierta(false)} />;
}
