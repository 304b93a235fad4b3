// The agent sections of the settings window. The screen itself is loaded when one is first shown; this part,
// in the main bundle, only holds which agent is shown and hands the screen its ports.

import { lazy, Suspense, useCallback, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";

import { renombrar, resumenAgentes } from "../../datos/agentes";
import { esEnlaceSeguro } from "../../datos/enlaceSeguro";
import { servicioProbarDe } from "../../datos/probar";
import { puertoCliDe } from "../../guia/puertoCli";
import { puertoLinkedInDe } from "../../datos/linkedin/puerto";
import { puertoTikTokDe } from "../../datos/tiktok";
import { clientesTikTokDe } from "./tiktok/clientes";
import type { Escuchar } from "../../datos/nucleo";
import type { Puertos } from "../../datos/puertos";
import { puertoCanalDe, puertoFuentePreciosDe, puertoGeneralDe, puertoHabilidadesDe } from "../../datos/puertosAgente";
import type { Guardia } from "../../marco/guardia";
import { ayudasDelBanco } from "../../probar/ayudas";
import type { ClaveSeccion } from "../secciones";
import type { PantallaSeccion } from "../VentanaAjustes";

const ConfiguracionAgente = lazy(() => import("./ConfiguracionAgente"));

/** The sections this build's agent screen shows. */
const SECCIONES_AGENTE = [
  "general",
  "journey",
  "traspaso",
  "seguimiento",
  "habilidades",
  "documentos",
  "whatsapp",
  "linkedin",
  "tiktok",
  "precios",
  "motor",
] as const satisfies readonly ClaveSeccion[];

interface PropsAgenteEnAjustes {
  readonly puertos: Puertos;
  readonly escuchar: Escuchar | null;
  readonly seccion: string;
  readonly guardia: Guardia;
}

function AgenteEnAjustes({ puertos, escuchar, seccion, guardia }: PropsAgenteEnAjustes) {
  const { t } = useTranslation();
  const [agente, setAgente] = useState<{ id: string; nombre: string } | null>(null);
  const puertoGeneral = useMemo(() => puertoGeneralDe(puertos), [puertos]);
  const puertoCanal = useMemo(() => puertoCanalDe(puertos), [puertos]);
  const puertoPrecios = useMemo(() => puertoFuentePreciosDe(puertos), [puertos]);
  const puertoHabilidades = useMemo(() => puertoHabilidadesDe(puertos, escuchar), [puertos, escuchar]);
  const clientesTikTok = useMemo(() => clientesTikTokDe(puertos), [puertos]);

  const cargar = useCallback(async () => {
    const r = await resumenAgentes(puertos.baseMigrada, puertos.invocar);
    setAgente(r.agenteActivo ? { id: r.agenteActivo.id, nombre: r.agenteActivo.name } : null);
  }, [puertos]);

  const cambiarNombre = useCallback(
    (id: string, nombre: string) => renombrar({ base: puertos.baseMigrada }, id, nombre),
    [puertos],
  );
  const avisarSucio = useCallback<Guardia["informar"]>((s, g) => guardia.informar(s, g), [guardia]);
  const onCambio = useCallback(() => cargar(), [cargar]);

  return (
    <Suspense fallback={<p>{t("config.cargando")}</p>}>
      <ConfiguracionAgente
        seccion={seccion}
        agenteId={agente?.id ?? null}
        agenteNombre={agente?.nombre ?? ""}
        cargar={cargar}
        onCambio={onCambio}
        renombrar={cambiarNombre}
        avisarSucio={avisarSucio}
        puertoGeneral={puertoGeneral}
        puertoCanal={puertoCanal}
        puertoCli={puertoCliDe(puertos)}
        puertoLinkedIn={puertoLinkedInDe(puertos)}
        puertoTikTok={puertoTikTokDe(puertos)}
        clientesTikTok={clientesTikTok}
        puertoPrecios={puertoPrecios}
        puertoHabilidades={puertoHabilidades}
        registrarFallo={puertos.registrarFallo}
        puertoProbar={servicioProbarDe(puertos)}
        ayudasProbar={ayudasDelBanco(puertos)}
        abrirEnlace={(url) => {
          if (esEnlaceSeguro(url)) puertos.invocar("dulvo_abrir_enlace", { url }).catch(() => undefined);
        }}
      />
    </Suspense>
  );
}

export function pantallasAgente(
  puertos: Puertos,
  escuchar: Escuchar | null = null,
): Partial<Record<ClaveSeccion, PantallaSeccion>> {
  const pantalla =
    (s: string): PantallaSeccion =>
    ({ guardia }) => <AgenteEnAjustes puertos={puertos} escuchar={escuchar} seccion={s} guardia={guardia} />;
  return Object.fromEntries(SECCIONES_AGENTE.map((s) => [s, pantalla(s)]));
}
