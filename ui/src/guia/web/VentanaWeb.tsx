// The web chat widget window: prepares the business's chat in the cloud, gives the two lines for the site, keeps the
// site's address in the local account, and edits the chat's look and place with a live preview.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../../marco/Dialogo";
import type { Provision } from "../../nube/provision";
import { EditorApariencia } from "./EditorApariencia";
import { EditorPosicion } from "./EditorPosicion";
import type { PuertoWeb } from "./puertoWeb";
import { atajoCopiar, normalizarSitio, PESTANAS, pestanasSucias, sitioValido, snippetDe, type Pestana } from "./reglas";
import { textoFallo } from "./textos";
import { VistaPrevia, type DatosVista, type Vista } from "./VistaPrevia";
import "./web.css";

export interface PropsVentanaWeb {
  readonly puerto: PuertoWeb;
  readonly cerrar: () => void;
  /** Closes the window and opens the account step to renew the session. */
  readonly irACuenta: () => void;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
  readonly pestanaInicial?: Pestana;
}

type Sitio =
  { readonly fase: "leyendo" } | { readonly fase: "listo"; readonly guardado: string; readonly fallo: boolean };
type Aviso = { readonly ok: boolean; readonly clave: string; readonly datos?: Record<string, string> } | null;

export function VentanaWeb(p: PropsVentanaWeb) {
  const { puerto, registrarFallo } = p;
  const { t } = useTranslation();
  const [provision, setProvision] = useState<Provision | null>(() => puerto.provisionLocal());
  const [pestana, setPestana] = useState<Pestana>(() =>
    p.pestanaInicial && (provision || p.pestanaInicial === "contenido")
      ? p.pestanaInicial
      : provision
        ? "colores"
        : "contenido",
  );
  const [sitio, setSitio] = useState<Sitio>({ fase: "leyendo" });
  const [texto, setTexto] = useState("");
  const [tocado, setTocado] = useState(false);
  const [guardandoSitio, setGuardandoSitio] = useState(false);
  const [avisoSitio, setAvisoSitio] = useState<Aviso>(null);
  const [preparando, setPreparando] = useState(false);
  const [falloPreparar, setFalloPreparar] = useState<{ clave: string; sinSesion: boolean } | null>(null);
  const [avisoCopia, setAvisoCopia] = useState<Aviso>(null);
  const [sucias, setSucias] = useState<{ colores: boolean; posicion: boolean }>({ colores: false, posicion: false });
  const [vista, setVista] = useState<Vista>("chat");
  const [datosVista, setDatosVista] = useState<DatosVista | null>(null);
  const [preguntando, setPreguntando] = useState<Pestana[] | null>(null);
  const despues = useRef<() => void>(p.cerrar);

  useEffect(() => {
    let vivo = true;
    puerto.sitio().then(
      (s) => {
        if (!vivo) return;
        if (s.trim() !== "") setTexto(s);
        setSitio({ fase: "listo", guardado: s.trim(), fallo: false });
      },
      (e: unknown) => {
        if (!vivo) return;
        registrarFallo("web_sitio", e);
        setSitio({ fase: "listo", guardado: "", fallo: true });
      },
    );
    return () => {
      vivo = false;
    };
  }, [puerto, registrarFallo]);

  const alSucioColores = useCallback(
    (s: boolean) => setSucias((v) => (v.colores === s ? v : { ...v, colores: s })),
    [],
  );
  const alSucioPosicion = useCallback(
    (s: boolean) => setSucias((v) => (v.posicion === s ? v : { ...v, posicion: s })),
    [],
  );

  const guardadoSitio = sitio.fase === "listo" ? sitio.guardado : "";
  const sucioSitio = sitio.fase === "listo" && texto.trim() !== guardadoSitio;
  const normalizado = normalizarSitio(texto);
  const valido = sitioValido(normalizado);

  function intentarCerrar(luego: () => void): void {
    const lista = pestanasSucias({ ...sucias, contenido: sucioSitio });
    if (lista.length === 0) {
      luego();
      return;
    }
    despues.current = luego;
    setPreguntando(lista);
  }

  async function preparar(): Promise<void> {
    setPreparando(true);
    setFalloPreparar(null);
    try {
      const r = await puerto.provisionar();
      if (r.ok) {
        setProvision({ institutionId: r.institutionId, configurationId: r.configurationId, snippet: r.snippet });
        setPestana("codigo");
        return;
      }
      registrarFallo("web_preparar", r.motivo);
      setFalloPreparar(
        r.clase === "sin_sesion"
          ? { clave: "activacion.nube.sinSesion", sinSesion: true }
          : { clave: textoFallo(r.clase, "activacion.web.preparar.fallo"), sinSesion: false },
      );
    } catch (e) {
      registrarFallo("web_preparar", e);
      setFalloPreparar({ clave: "activacion.web.preparar.fallo", sinSesion: false });
    } finally {
      setPreparando(false);
    }
  }

  async function guardarSitio(): Promise<void> {
    if (!valido || guardandoSitio) return;
    setGuardandoSitio(true);
    setAvisoSitio(null);
    try {
      const hecho = await puerto.guardarSitio(normalizado);
      if (hecho) {
        setTexto(normalizado);
        setSitio({ fase: "listo", guardado: normalizado, fallo: false });
        setAvisoSitio({ ok: true, clave: "activacion.web.sitio.guardado" });
      } else {
        setAvisoSitio({ ok: false, clave: "activacion.web.sinCuenta" });
      }
    } catch (e) {
      registrarFallo("web_sitio", e);
      setAvisoSitio({ ok: false, clave: "activacion.web.guardadoFallo" });
    } finally {
      setGuardandoSitio(false);
    }
  }

  const snippet = provision ? snippetDe(provision.snippet, provision.configurationId, puerto.bandeja) : "";

  async function copiar(): Promise<void> {
    try {
      if (!navigator.clipboard) throw new Error("sin portapapeles");
      await navigator.clipboard.writeText(snippet);
      setAvisoCopia({ ok: true, clave: "activacion.web.copiado" });
    } catch {
      setAvisoCopia({
        ok: false,
        clave: "activacion.web.copiaFallo",
        datos: { atajo: atajoCopiar(navigator.userAgent) },
      });
    }
  }

  const verPrevia = pestana === "colores" && datosVista !== null;

  return (
    <Dialogo
      titulo={t("activacion.web.titulo")}
      alCerrar={() => intentarCerrar(p.cerrar)}
      ocupado={preguntando !== null}
      className={`web-ventana${verPrevia ? " web-con-vista" : ""}`}
    >
      <div className="web-pestanas" role="tablist">
        {PESTANAS.map((x) => (
          <button
            key={x}
            type="button"
            role="tab"
            aria-selected={pestana === x}
            data-pestana={x}
            disabled={x !== "contenido" && !provision}
            onClick={() => setPestana(x)}
          >
            {t(`activacion.web.pestanas.${x}`)}
          </button>
        ))}
      </div>
      <div className="web-cuerpo">
        <div className="web-panel">
          {!provision && (
            <section className="web-preparar" data-preparar="">
              <p className="guia-titulo-seccion">{t("activacion.web.preparar.titulo")}</p>
              <p>{t("activacion.web.preparar.explica")}</p>
              <button
                type="button"
                className="guia-boton guia-primario"
                disabled={preparando}
                onClick={() => void preparar()}
              >
                {t(preparando ? "activacion.web.preparar.enCurso" : "activacion.web.preparar.accion")}
              </button>
              {falloPreparar && (
                <div
                  className={falloPreparar.sinSesion ? "guia-nota" : "guia-error"}
                  role={falloPreparar.sinSesion ? "status" : "alert"}
                >
                  <p>{t(falloPreparar.clave)}</p>
                  {falloPreparar.sinSesion && (
                    <button type="button" className="guia-boton" onClick={() => intentarCerrar(p.irACuenta)}>
                      {t("activacion.web.renovarSesion")}
                    </button>
                  )}
                </div>
              )}
            </section>
          )}
          {provision && (
            <>
              <div hidden={pestana !== "colores"}>
                <EditorApariencia
                  puerto={puerto}
                  configurationId={provision.configurationId}
                  registrarFallo={registrarFallo}
                  alSucio={alSucioColores}
                  alVista={setDatosVista}
                  vista={vista}
                  alCambiarVista={setVista}
                />
              </div>
              <div hidden={pestana !== "posicion"}>
                <EditorPosicion
                  puerto={puerto}
                  configurationId={provision.configurationId}
                  registrarFallo={registrarFallo}
                  alSucio={alSucioPosicion}
                />
              </div>
            </>
          )}
          {pestana === "contenido" && (
            <section className="web-contenido" data-contenido="">
              <label className="web-campo">
                <span>{t("activacion.web.sitio.etiqueta")}</span>
                <input
                  type="text"
                  data-sitio=""
                  placeholder="mi-negocio.com"
                  disabled={sitio.fase === "leyendo"}
                  value={sitio.fase === "leyendo" ? t("activacion.web.sitio.leyendo") : texto}
                  aria-invalid={tocado && texto.trim() !== "" && !valido}
                  onChange={(e) => {
                    setTexto(e.target.value);
                    setAvisoSitio(null);
                  }}
                  onBlur={() => setTocado(true)}
                />
              </label>
              <p className="guia-nota">{t("activacion.web.sitio.ayuda")}</p>
              {sitio.fase === "listo" && sitio.fallo && (
                <p className="guia-advertencia" role="alert">
                  {t("activacion.web.sitio.lecturaFallo")}
                </p>
              )}
              {tocado && texto.trim() !== "" && !valido && (
                <p className="guia-advertencia" role="alert" data-sitio-invalido="">
                  {t("activacion.web.sitio.invalido")}
                </p>
              )}
              <p className="guia-nota">{t("activacion.web.sinFormulario")}</p>
              <button
                type="button"
                className="guia-boton guia-primario"
                disabled={!valido || guardandoSitio}
                onClick={() => void guardarSitio()}
              >
                {t(guardandoSitio ? "activacion.web.guardando" : "activacion.web.sitio.guardar")}
              </button>
              {avisoSitio && (
                <p
                  className={avisoSitio.ok ? "guia-nota" : "guia-advertencia"}
                  role={avisoSitio.ok ? "status" : "alert"}
                  data-aviso-sitio=""
                >
                  {t(avisoSitio.clave)}
                </p>
              )}
            </section>
          )}
          {pestana === "codigo" && provision && (
            <section className="web-codigo" data-codigo="">
              <p className="guia-titulo-seccion">{t("activacion.web.snippet.titulo")}</p>
              <textarea readOnly rows={3} value={snippet} data-snippet="" onFocus={(e) => e.target.select()} />
              <button type="button" className="guia-boton" disabled={snippet === ""} onClick={() => void copiar()}>
                {t("activacion.web.copiar")}
              </button>
              {avisoCopia && (
                <p
                  className={avisoCopia.ok ? "guia-nota" : "guia-advertencia"}
                  role={avisoCopia.ok ? "status" : "alert"}
                >
                  {t(avisoCopia.clave, avisoCopia.datos)}
                </p>
              )}
              <p className="guia-nota">{t("activacion.web.snippet.ayuda")}</p>
              <p className="guia-nota">{t("activacion.web.preparar.explica")}</p>
            </section>
          )}
        </div>
        {verPrevia && datosVista && <VistaPrevia datos={datosVista} vista={vista} alCambiarVista={setVista} />}
      </div>
      <div className="dialogo-botones">
        <button type="button" className="guia-boton" onClick={() => intentarCerrar(p.cerrar)}>
          {t("activacion.web.cerrar")}
        </button>
      </div>
      {preguntando && (
        <Dialogo titulo={t("activacion.web.cierre.titulo")} alerta anidado alCerrar={() => setPreguntando(null)}>
          <p data-pregunta-cierre="">
            {t("activacion.web.cierre.pregunta", {
              pestanas: preguntando.map((x) => t(`activacion.web.pestanas.${x}`)).join(", "),
            })}
          </p>
          <div className="dialogo-botones">
            <button type="button" className="guia-boton" data-foco-inicial="" onClick={() => setPreguntando(null)}>
              {t("activacion.web.cierre.seguir")}
            </button>
            <button
              type="button"
              className="guia-boton canales-peligro"
              onClick={() => {
                setPreguntando(null);
                despues.current();
              }}
            >
              {t("activacion.web.cierre.cerrarSinGuardar")}
            </button>
          </div>
        </Dialogo>
      )}
    </Dialogo>
  );
}
