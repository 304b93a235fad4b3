// The window that connects the business's Facebook pages and Instagram accounts: the owner authorises on Meta's own
// screen in the browser, the window polls until a page shows up, then lets the owner choose what the agent serves.

import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../../marco/Dialogo";
import type { PaginaMeta, PerdidaMeta, PlataformaMeta, PuertoMeta } from "../../nube/meta";
import {
  conectar,
  perdidasVisibles,
  PERIODO_META_MS,
  preparar,
  SEGUNDOS_DEMORADO,
  sondear,
  trasElegir,
  type EstadoMeta,
  type PasoMeta,
} from "./estadoMeta";
import { ListaPaginas, NOMBRE_PLATAFORMA } from "./ListaPaginas";
import "./meta.css";

export interface PropsVentanaMeta {
  readonly puerto: PuertoMeta;
  readonly plataforma: PlataformaMeta;
  /** Called for every new linked state. */
  readonly alVincular: () => void;
  readonly cerrar: () => void;
  /** Closes the window and opens the account step, to renew the session. */
  readonly irACuenta?: () => void;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}

const OTRA: Readonly<Record<PlataformaMeta, PlataformaMeta>> = { facebook: "instagram", instagram: "facebook" };

function claveFallo(e: Extract<EstadoMeta, { tipo: "fallo" }>): string {
  if (e.causa) return `activacion.meta.intento.${e.causa}`;
  if (e.clase === "sin_red") return "activacion.nube.sinRed";
  if (e.clase === "servidor") return "activacion.nube.servidor";
  return "activacion.meta.fallo";
}

export function VentanaMeta({ puerto, plataforma, alVincular, cerrar, irACuenta, registrarFallo }: PropsVentanaMeta) {
  const { t, i18n } = useTranslation();
  const [estado, setEstado] = useState<EstadoMeta>({ tipo: "preparando" });
  const [perdidas, setPerdidas] = useState<readonly PerdidaMeta[]>([]);
  const [descartadas, setDescartadas] = useState<ReadonlySet<string>>(new Set());
  const [aviso, setAviso] = useState<readonly PaginaMeta[] | null>(null);
  const [otraVista, setOtraVista] = useState(false);
  const [guardando, setGuardando] = useState(false);
  const [falloEleccion, setFalloEleccion] = useState(false);
  const numero = useRef(0);
  const vivo = useRef(true);
  useEffect(
    () => () => {
      vivo.current = false;
    },
    [],
  );

  const aplicar = useCallback(
    (mio: number, paso: PasoMeta) => {
      if (!vivo.current || mio !== numero.current) return;
      const e = paso.estado;
      setEstado(e);
      setOtraVista(false);
      if (paso.perdidas) setPerdidas(paso.perdidas);
      if (e.tipo === "vinculada") alVincular();
      if (e.tipo === "fallo" && e.motivo.trim() !== "") registrarFallo("meta_conectar", e.motivo);
    },
    [alVincular, registrarFallo],
  );

  const cargar = useCallback(() => {
    const mio = ++numero.current;
    void preparar(puerto, plataforma).then((p) => aplicar(mio, p));
  }, [puerto, plataforma, aplicar]);

  useEffect(() => cargar(), [cargar]);

  function prepararVentana(): void {
    setEstado({ tipo: "preparando" });
    cargar();
  }

  const paginasDe = (e: EstadoMeta): readonly PaginaMeta[] => ("paginas" in e ? e.paginas : []);

  const empezar = useCallback(
    (p: PlataformaMeta, paginas: readonly PaginaMeta[]) => {
      const mio = ++numero.current;
      setAviso(null);
      setEstado({ tipo: "iniciando", plataforma: p, paginas });
      void conectar(puerto, p, paginas).then((e) => aplicar(mio, { estado: e }));
    },
    [puerto, aplicar],
  );

  const pedirConexion = useCallback(
    (p: PlataformaMeta, paginas: readonly PaginaMeta[]) => {
      if (p === "facebook") setAviso(paginas);
      else empezar(p, paginas);
    },
    [empezar],
  );

  // The wait: one poll every period, while not late. A newer action voids the answer of a poll under way.
  const esperando = estado.tipo === "esperando" && !estado.demorado ? estado : null;
  useEffect(() => {
    if (!esperando) return;
    const reloj = setTimeout(() => {
      const mio = ++numero.current;
      void sondear(puerto, esperando).then((p) => aplicar(mio, p));
    }, PERIODO_META_MS);
    return () => clearTimeout(reloj);
  }, [esperando, puerto, aplicar]);

  function reintentar(): void {
    if (estado.tipo === "fallo" && estado.intento) pedirConexion(estado.intento.plataforma, estado.intento.paginas);
    else prepararVentana();
  }

  async function elegir(e: Parameters<PuertoMeta["elegirPagina"]>[0]): Promise<void> {
    const mio = ++numero.current;
    setGuardando(true);
    setFalloEleccion(false);
    const r = await puerto.elegirPagina(e);
    if (!vivo.current) return;
    setGuardando(false);
    if (mio !== numero.current) return;
    const siguiente = trasElegir(plataforma, r);
    if (siguiente) aplicar(mio, { estado: siguiente, ...(r.ok ? { perdidas: r.perdidas } : {}) });
    else setFalloEleccion(true);
  }

  function descartar(id: string): void {
    void puerto.descartarPerdida(id).then((ok) => {
      if (ok && vivo.current) setDescartadas((d) => new Set([...d, id]));
    });
  }

  // A warning whose action no longer applies goes away by itself.
  const conectable = estado.tipo === "lista" || estado.tipo === "esperando" || estado.tipo === "vinculada";
  const avisoVigente = aviso !== null && (conectable || (estado.tipo === "fallo" && estado.intento !== undefined));

  const subtitulo = ((): string => {
    switch (estado.tipo) {
      case "preparando":
      case "iniciando":
        return t("activacion.meta.preparando");
      case "fallo":
        return estado.clase === "sin_red" && !estado.causa
          ? t("activacion.meta.subtitulo.sinRed")
          : t("activacion.meta.subtitulo.fallo");
      default:
        return t(`activacion.meta.subtitulo.${estado.tipo}`);
    }
  })();

  const paginas = paginasDe(estado);
  const alConectar = (e: MouseEvent<HTMLButtonElement>) =>
    pedirConexion(e.currentTarget.dataset.conectar === "instagram" ? "instagram" : "facebook", paginas);
  const visibles = perdidasVisibles(perdidas, descartadas);
  const fecha = (texto: string): string => {
    const ms = Date.parse(texto);
    if (!Number.isFinite(ms)) return texto;
    return new Intl.DateTimeFormat(i18n.language, { dateStyle: "long", timeStyle: "short" }).format(ms);
  };
  const vinculada = estado.tipo === "vinculada";
  const conAccesoCuenta = estado.tipo === "sin_sesion" && irACuenta !== undefined;

  return (
    <Dialogo titulo={t("activacion.meta.titulo")} alCerrar={cerrar} className="ventana-meta">
      <div className="meta-cuerpo" data-estado={estado.tipo}>
        <p className="guia-nota">{t("activacion.meta.intro")}</p>
        <p className="meta-subtitulo" role="status">
          {subtitulo}
        </p>
        {(estado.tipo === "esperando" || vinculada) && (
          <p className="meta-destino">
            {t("activacion.meta.destino", { plataforma: NOMBRE_PLATAFORMA[estado.plataforma] })}
          </p>
        )}
        {estado.tipo === "sin_cuenta" && <p>{t("activacion.meta.sinCuenta")}</p>}
        {estado.tipo === "sin_sesion" && <p>{t("activacion.nube.sinSesion")}</p>}
        {estado.tipo === "fallo" && (
          <p className="guia-error" role="alert">
            {t(claveFallo(estado))}
          </p>
        )}
        {(estado.tipo === "lista" || vinculada) && estado.enOtraCuenta && !otraVista && (
          <div className="meta-otra-cuenta" role="note">
            <strong>{t("activacion.meta.otraCuenta.titulo")}</strong>
            <p>{t("activacion.meta.otraCuenta.cuerpo")}</p>
            <p>{t("activacion.meta.otraCuenta.siguiente")}</p>
            <button type="button" className="guia-boton" onClick={() => setOtraVista(true)}>
              {t("activacion.meta.otraCuenta.entendido")}
            </button>
          </div>
        )}
        {estado.tipo === "lista" && (
          <p>
            {estado.nota === "elegir"
              ? t("activacion.meta.elegirNota", { plataforma: NOMBRE_PLATAFORMA[estado.plataforma] })
              : t("activacion.meta.instruccion")}
          </p>
        )}
        {estado.tipo === "esperando" && (
          <p>
            {estado.demorado
              ? t("activacion.meta.demorado", { segundos: SEGUNDOS_DEMORADO })
              : t("activacion.meta.esperando", { segundos: PERIODO_META_MS / 1_000 })}
          </p>
        )}
        {vinculada && <p>{t("activacion.meta.vinculada")}</p>}
        <ListaPaginas paginas={paginas} guardando={guardando} fallo={falloEleccion} elegir={(e) => void elegir(e)} />
        {visibles.map((p) => (
          <div key={p.id} className="meta-perdida" data-perdida={p.id}>
            <strong>{t("activacion.meta.perdida.titulo")}</strong>
            <p>
              {t("activacion.meta.perdida.detalle", {
                pagina: p.pageName.trim() === "" ? p.pageId : p.pageName,
                plataforma: NOMBRE_PLATAFORMA[p.plataforma],
                fecha: fecha(p.perdidaEn),
              })}
            </p>
            <p>{t("activacion.meta.perdida.motivo")}</p>
            <p>{t("activacion.meta.perdida.siguiente")}</p>
            <button type="button" className="guia-boton" onClick={() => descartar(p.id)}>
              {t("activacion.meta.perdida.entendido")}
            </button>
          </div>
        ))}
      </div>
      <div className="dialogo-botones">
        {conectable &&
          [plataforma, OTRA[plataforma]].map((p) => (
            <button
              key={p}
              type="button"
              className={p === plataforma && !vinculada ? "guia-boton guia-primario" : "guia-boton"}
              data-conectar={p}
              onClick={alConectar}
            >
              {t(`activacion.meta.conectar.${p}`)}
            </button>
          ))}
        {estado.tipo === "esperando" && estado.demorado && (
          <button
            type="button"
            className="guia-boton"
            onClick={() => setEstado({ ...estado, ticks: 0, demorado: false })}
          >
            {t("activacion.meta.volverAComprobar")}
          </button>
        )}
        {conAccesoCuenta && (
          <button
            type="button"
            className="guia-boton guia-primario"
            onClick={() => {
              cerrar();
              irACuenta();
            }}
          >
            {t("activacion.nube.renovar")}
          </button>
        )}
        {(estado.tipo === "fallo" || estado.tipo === "sin_sesion") && (
          <button
            type="button"
            className={conAccesoCuenta ? "guia-boton" : "guia-boton guia-primario"}
            onClick={reintentar}
          >
            {t("activacion.meta.volverAIntentar")}
          </button>
        )}
        <button type="button" className="guia-boton" onClick={cerrar}>
          {t(vinculada ? "activacion.meta.listo" : "activacion.meta.cerrar")}
        </button>
      </div>
      {avisoVigente && (
        <Dialogo
          titulo={t("activacion.meta.avisoMarcadas.titulo")}
          alerta
          anidado
          cierraConFondo={false}
          alCerrar={() => setAviso(null)}
          className="meta-aviso"
        >
          <p>{t("activacion.meta.avisoMarcadas.cuerpo")}</p>
          <p>{t("activacion.meta.avisoMarcadas.otraCuenta")}</p>
          <p>
            <strong>{t("activacion.meta.avisoMarcadas.advertencia")}</strong>
          </p>
          <div className="dialogo-botones">
            <button type="button" className="guia-boton" data-foco-inicial="" onClick={() => setAviso(null)}>
              {t("activacion.meta.avisoMarcadas.cancelar")}
            </button>
            <button type="button" className="guia-boton guia-primario" onClick={() => empezar("facebook", aviso)}>
              {t("activacion.meta.avisoMarcadas.abrir")}
            </button>
          </div>
        </Dialogo>
      )}
    </Dialogo>
  );
}
