// The flow-editor mode of the agent screen: the canvas, read once on opening, with the compact test bench beside it.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import type { PuertoGeneral } from "../../../datos/agentes";
import type { Lienzo as ValorLienzo } from "../../../datos/lienzo";
import type { ServicioProbar } from "../../../datos/probar";
import type { AyudasDelBanco } from "../../../probar/ayudas";
import { PantallaProbar } from "../../../probar/PantallaProbar";
import { FalloReintentar } from "../FalloReintentar";
import type { LienzoNormal } from "./forma";
import { Lienzo } from "./Lienzo";

export interface PropsEditorFlujos {
  readonly agenteId: string;
  readonly agenteNombre: string;
  readonly puerto: PuertoGeneral;
  readonly puertoProbar?: ServicioProbar;
  readonly ayudasProbar?: AyudasDelBanco;
  readonly abrirEnlace: (url: string) => void;
  readonly irAMotor?: () => void;
  readonly alVolver: () => void;
  readonly alConfigurar: () => void;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}

export function EditorFlujos(p: PropsEditorFlujos) {
  const { t } = useTranslation();
  const [lienzo, setLienzo] = useState<ValorLienzo | null | "error">(null);
  const [vuelta, setVuelta] = useState(0);
  const [prueba, setPrueba] = useState(false);
  const { puerto, agenteId, registrarFallo } = p;

  useEffect(() => {
    let vigente = true;
    puerto.leer(agenteId).then(
      (l) => vigente && setLienzo(l.lienzo),
      (e: unknown) => {
        registrarFallo("lienzo_leer", e);
        if (vigente) setLienzo("error");
      },
    );
    return () => {
      vigente = false;
    };
  }, [puerto, agenteId, registrarFallo, vuelta]);

  if (lienzo === "error") {
    return (
      <FalloReintentar
        reintentar={() => {
          setLienzo(null);
          setVuelta((v) => v + 1);
        }}
      />
    );
  }
  if (lienzo === null) return <p>{t("admin.agente.leyendo")}</p>;
  return (
    <div className="lienzo-editor" data-editor-flujos="">
      <Lienzo
        key={agenteId}
        lienzo={lienzo}
        guardar={(n: LienzoNormal) => puerto.guardarLienzo(agenteId, n as unknown as ValorLienzo)}
        nuevoId={() => globalThis.crypto.randomUUID()}
        agenteNombre={p.agenteNombre}
        alVolver={p.alVolver}
        alConfigurar={p.alConfigurar}
        alProbar={() => setPrueba((x) => !x)}
        pruebaAbierta={prueba && p.puertoProbar !== undefined}
        registrarFallo={registrarFallo}
      />
      {prueba && p.puertoProbar && (
        <div className="lienzo-prueba">
          <PantallaProbar
            agenteId={agenteId}
            agenteNombre={p.agenteNombre}
            servicio={p.puertoProbar}
            disposicion="compacta"
            abrirEnlace={p.abrirEnlace}
            alCerrar={() => setPrueba(false)}
            irAMotor={p.irAMotor}
            {...p.ayudasProbar}
          />
        </div>
      )}
    </div>
  );
}
