// Where the chat's launcher sits on the visitor's screen, per device, with a quick view of each.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { PuertoWeb } from "./puertoWeb";
import {
  DESPLAZAMIENTO_MAX,
  DISPOSITIVOS,
  distanciaVistaRapida,
  ESQUINAS,
  leerPosicion,
  mismaPosicion,
  resolverColor,
  type Dispositivo,
  type Lugar,
  type Posicion,
} from "./reglas";
import { textoFallo } from "./textos";

export interface PropsEditorPosicion {
  readonly puerto: PuertoWeb;
  readonly configurationId: string;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
  readonly alSucio: (sucio: boolean) => void;
}

type Lectura =
  | { readonly fase: "leyendo" }
  | { readonly fase: "fallo"; readonly clave: string }
  | { readonly fase: "lista"; readonly posicion: Posicion; readonly fondoIcono: string };

export function EditorPosicion({ puerto, configurationId, registrarFallo, alSucio }: PropsEditorPosicion) {
  const { t } = useTranslation();
  const [lectura, setLectura] = useState<Lectura>({ fase: "leyendo" });
  const [borrador, setBorrador] = useState<Posicion | null>(null);
  const [guardando, setGuardando] = useState(false);
  const [resultado, setResultado] = useState<{ ok: boolean; clave: string } | null>(null);
  const numero = useRef(0);

  const leer = useCallback(() => {
    const mio = ++numero.current;
    void puerto.leerApariencia(configurationId).then(
      (r) => {
        if (mio !== numero.current) return;
        if (!r.ok) {
          registrarFallo("web_posicion", r.motivo);
          setLectura({ fase: "fallo", clave: textoFallo(r.clase, "activacion.web.posicion.lecturaFallo") });
          return;
        }
        const posicion = leerPosicion(r.estilos);
        setLectura({ fase: "lista", posicion, fondoIcono: resolverColor("icon_bg", r.estilos.icon_bg) });
        // A draft equal to what is now stored has nothing left to save.
        setBorrador((b) => (b && mismaPosicion(b, posicion) ? null : b));
      },
      (e: unknown) => {
        if (mio !== numero.current) return;
        registrarFallo("web_posicion", e);
        setLectura({ fase: "fallo", clave: "activacion.web.posicion.lecturaFallo" });
      },
    );
  }, [puerto, configurationId, registrarFallo]);
  useEffect(() => leer(), [leer]);

  const guardada = lectura.fase === "lista" ? lectura.posicion : null;
  const actual = borrador ?? guardada;
  const sucio = guardada !== null && borrador !== null && !mismaPosicion(borrador, guardada);
  // Told within the commit that shows the change: from a later effect, an Escape pressed at once would still find
  // the window clean and close it.
  useLayoutEffect(() => alSucio(sucio), [sucio, alSucio]);

  function cambiar(d: Dispositivo, cambio: Partial<Lugar>): void {
    if (!actual) return;
    setBorrador({ ...actual, [d]: { ...actual[d], ...cambio } });
    if (!guardando) setResultado(null);
  }

  async function guardar(): Promise<void> {
    if (!actual || !sucio || guardando) return;
    setGuardando(true);
    setResultado(null);
    try {
      const r = await puerto.guardarApariencia({
        widgetStyles: { position: { desktop: actual.desktop, mobile: actual.mobile } },
      });
      if (r.ok) {
        setResultado({ ok: true, clave: "activacion.web.posicion.guardado" });
        leer();
        return;
      }
      registrarFallo("web_posicion", r.motivo);
      setResultado({ ok: false, clave: textoFallo(r.clase, "activacion.web.posicion.guardadoFallo") });
    } catch (e) {
      registrarFallo("web_posicion", e);
      setResultado({ ok: false, clave: "activacion.web.posicion.guardadoFallo" });
    } finally {
      setGuardando(false);
    }
  }

  if (lectura.fase === "leyendo") {
    return (
      <p className="guia-nota" role="status">
        {t("activacion.web.posicion.leyendo")}
      </p>
    );
  }
  if (lectura.fase === "fallo" || !actual) {
    return (
      <div className="guia-error" role="alert">
        <p>{t(lectura.fase === "fallo" ? lectura.clave : "activacion.web.posicion.lecturaFallo")}</p>
        <button type="button" className="guia-boton" onClick={leer}>
          {t("activacion.web.volverALeer")}
        </button>
      </div>
    );
  }

  return (
    <div className="web-posicion" data-editor="posicion">
      {DISPOSITIVOS.map((d) => {
        const l = actual[d];
        const [vertical, horizontal] = l.corner.split("-") as ["top" | "bottom", "left" | "right"];
        return (
          <fieldset key={d} className="web-dispositivo" data-dispositivo={d}>
            <legend>{t(`activacion.web.posicion.${d}`)}</legend>
            <div className="web-esquinas" role="group">
              {ESQUINAS.map((e) => (
                <button key={e} type="button" aria-pressed={l.corner === e} onClick={() => cambiar(d, { corner: e })}>
                  {t(`activacion.web.posicion.esquinas.${e}`)}
                </button>
              ))}
            </div>
            {(["x", "y"] as const).map((eje) => (
              <label key={eje} className="web-campo">
                <span>{t(`activacion.web.posicion.${eje}`)}</span>
                <input
                  type="number"
                  min={0}
                  max={DESPLAZAMIENTO_MAX}
                  data-eje={eje}
                  value={l[eje]}
                  onChange={(ev) => {
                    const n = Number.parseInt(ev.target.value, 10);
                    if (Number.isInteger(n)) cambiar(d, { [eje]: Math.min(DESPLAZAMIENTO_MAX, Math.max(0, n)) });
                  }}
                />
              </label>
            ))}
            <div className={`web-pantallita web-pantallita-${d}`} aria-label={t("activacion.web.posicion.vistaRapida")}>
              <span
                className="web-pantallita-lanzador"
                style={{
                  background: lectura.fondoIcono,
                  [horizontal]: `${distanciaVistaRapida(l.x)}px`,
                  [vertical]: `${distanciaVistaRapida(l.y)}px`,
                }}
              />
            </div>
          </fieldset>
        );
      })}
      <button
        type="button"
        className="guia-boton guia-primario"
        disabled={!sucio || guardando}
        onClick={() => void guardar()}
      >
        {t(guardando ? "activacion.web.guardando" : "activacion.web.posicion.guardar")}
      </button>
      {resultado && (
        <p className={resultado.ok ? "guia-nota" : "guia-advertencia"} role={resultado.ok ? "status" : "alert"}>
          {t(resultado.clave)}
        </p>
      )}
    </div>
  );
}
