// Where the settings window lives: it opens on the frame's "preferencias" action and gets the screens of the
// sections this build has, each over its port.

import { useEffect, useMemo, useState } from "react";

import { usePuertos } from "../datos/puertos";
import type { RegistroAcciones } from "../marco/acciones";
import { SeccionComputadora } from "./computadora/SeccionComputadora";
import { crearPuertoCorreo } from "./correo/puerto";
import { SeccionCorreo } from "./correo/SeccionCorreo";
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
    return {
      tirsa: () => <SeccionTirsa puerto={nube} />,
      correo: (guardia) => <SeccionCorreo puerto={correo} guardia={guardia} registrarFallo={puertos.registrarFallo} />,
      computadora: () => <SeccionComputadora invocar={puertos.invocar} />,
    };
  }, [puertos]);

  if (!abierta) return null;
  return <VentanaAjustes pantallas={pantallas} alCerrar={() => setAbierta(false)} />;
}
