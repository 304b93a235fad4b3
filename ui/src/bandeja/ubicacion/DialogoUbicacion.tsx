// The dialog that sends a place to the customer: a search through the maker's cloud (places, or a zone that
// biases them), pasted coordinates or map links, our own map, the device's position, and optional labels. Every
// answer that comes back late (search, reverse lookup, position) carries a turn and is dropped when a newer one
// started, so what the owner sees always follows the last thing they did.

import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import { seisDecimales } from "../../datos/mensajesModelo";
import { redondearSeis, type UbicacionEnvio } from "../../datos/ubicacion";
import type { Mensaje } from "../../datos/mensajes";
import { Dialogo } from "../../marco/Dialogo";
import { buscarLugares, lugarEn, type Lugar, type PedirBandeja } from "./busquedaLugares";
import { puntoDeTexto, type Punto } from "./coordenadas";
import { MapaTeselas } from "./MapaTeselas";
import { guardarVista, vistaGuardada, type VistaMapa } from "./vista";
import { ampliarZona } from "./zona";

import "./ubicacion.css";

export const ESPERA_SUGERENCIAS_MS = 450;
const MINIMO_BUSQUEDA = 3;
const TOPE_CAMPO = 200;
const ZOOM_MARCA = 16;
const ZOOM_ZONA = 13;

export type Geolocalizacion = Pick<Geolocation, "getCurrentPosition">;

export interface PuertoUbicacion {
  /** GET on the cloud inbox, with the signed-in account's token. */
  readonly pedir: PedirBandeja;
  /** The tile service's base address. */
  readonly teselas: string;
  readonly abrirEnlace: (url: string) => void;
  /** The web view's geolocation; null where there is none. */
  readonly geolocalizacion: Geolocalizacion | null;
  readonly almacen: Pick<Storage, "getItem" | "setItem">;
}

export interface PropsDialogoUbicacion {
  readonly puerto: PuertoUbicacion;
  readonly enviar: (u: UbicacionEnvio) => Promise<Mensaje>;
  readonly alEnviado: (m: Mensaje) => void;
  readonly alCerrar: () => void;
}

type Aviso = "vacio" | "corta" | "error";

const redondear = (p: Punto): Punto => ({ lat: redondearSeis(p.lat), lng: redondearSeis(p.lng) });

export function DialogoUbicacion({ puerto, enviar, alEnviado, alCerrar }: PropsDialogoUbicacion) {
  const { t, i18n } = useTranslation();
  const idioma = i18n.language || "es";
  const idLista = useId();
  const idBusqueda = useId();
  const [vista, setVista] = useState<VistaMapa>(() => vistaGuardada(puerto.almacen));
  const [referencia, setReferencia] = useState<Punto | null>(() => (vista.zoom > 2 ? vista.centro : null));
  const [modoZona, setModoZona] = useState(false);
  const [busqueda, setBusqueda] = useState("");
  const [sugerir, setSugerir] = useState(true);
  const [aviso, setAviso] = useState<Aviso | null>(null);
  const [pedidosZona, setPedidosZona] = useState(0);
  const [punto, setPunto] = useState<Punto | null>(null);
  const [nombre, setNombre] = useState("");
  const [direccion, setDireccion] = useState("");
  const [localizando, setLocalizando] = useState(puerto.geolocalizacion !== null);
  const [errorPropia, setErrorPropia] = useState(puerto.geolocalizacion === null);
  const [enviando, setEnviando] = useState(false);
  const [fallo, setFallo] = useState<"no_enviado" | null>(null);

  // Results, the running mark and the active option belong to the search inputs they were asked for: any change
  // of those inputs hides them at once.
  const clave = JSON.stringify([busqueda, modoZona, referencia, pedidosZona, sugerir, enviando]);
  const [hallados, setHallados] = useState<{
    readonly clave: string;
    readonly lista: readonly Lugar[];
    readonly activa: number;
  } | null>(null);
  const [buscandoEn, setBuscandoEn] = useState<string | null>(null);
  const resultados = hallados?.clave === clave ? hallados.lista : [];
  const opcionActiva = hallados?.clave === clave ? hallados.activa : -1;
  const buscando = buscandoEn === clave;
  const setOpcionActiva = (f: (i: number) => number) =>
    setHallados((h) => (h && h.clave === clave ? { ...h, activa: f(h.activa) } : h));
  const cerrarLista = () => setHallados(null);

  const turnoBusqueda = useRef(0);
  const turnoInverso = useRef(0);
  const turnoPosicion = useRef(0);
  const espera = useRef<ReturnType<typeof setTimeout> | null>(null);
  const abierto = useRef(true);
  const enviandoAhora = useRef(false);
  const nombreTecleado = useRef(false);
  const direccionTecleada = useRef(false);

  const pararBusqueda = () => {
    turnoBusqueda.current++;
    if (espera.current !== null) clearTimeout(espera.current);
    espera.current = null;
    setBuscandoEn(null);
  };
  const pararPosicion = () => {
    turnoPosicion.current++;
    setLocalizando(false);
  };

  useEffect(
    () => () => {
      abierto.current = false;
      turnoBusqueda.current++;
      turnoInverso.current++;
      turnoPosicion.current++;
      if (espera.current !== null) clearTimeout(espera.current);
    },
    [],
  );

  const correrBusqueda = async (q: string, turno: number, avisar: boolean, de: string) => {
    setBuscandoEn(de);
    try {
      const lista = modoZona
        ? await buscarLugares(puerto.pedir, { tipo: "zona", lang: idioma, ...ampliarZona(q, idioma) })
        : await buscarLugares(puerto.pedir, { tipo: "lugar", q, lang: idioma, referencia });
      if (turno !== turnoBusqueda.current) return;
      setHallados({ clave: de, lista, activa: -1 });
      if (avisar && lista.length === 0) setAviso("vacio");
    } catch {
      if (turno !== turnoBusqueda.current) return;
      setHallados(null);
      if (avisar) setAviso("error");
    } finally {
      if (turno === turnoBusqueda.current) setBuscandoEn(null);
    }
  };

  // Suggestions while typing: any change starts over, and only a quiet moment sends a search.
  useEffect(() => {
    const q = busqueda.trim();
    if (!sugerir || enviando || q.length < MINIMO_BUSQUEDA || puntoDeTexto(q)) return;
    const turno = ++turnoBusqueda.current;
    const id = setTimeout(() => {
      espera.current = null;
      void correrBusqueda(q, turno, false, clave);
    }, ESPERA_SUGERENCIAS_MS);
    espera.current = id;
    return () => {
      clearTimeout(id);
      // A counter, not a node: the cleanup must raise whatever turn is current then.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      turnoBusqueda.current++;
    };
    // The key stands for every value the search reads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [clave]);

  const marcar = (p: Punto, o: { centrar: boolean; nombre?: string; direccion?: string; deResultado?: boolean }) => {
    pararPosicion();
    setPunto(p);
    setFallo(null);
    if (o.centrar) setVista((v) => ({ centro: p, zoom: Math.max(v.zoom, ZOOM_MARCA) }));
    if (!nombreTecleado.current) setNombre(o.nombre ?? "");
    if (!direccionTecleada.current) setDireccion(o.direccion ?? "");
    const turno = ++turnoInverso.current;
    if (o.deResultado || direccionTecleada.current) return;
    void lugarEn(puerto.pedir, p, idioma).then((l) => {
      if (!l || !abierto.current || enviandoAhora.current) return;
      if (turno !== turnoInverso.current || direccionTecleada.current) return;
      setDireccion(l.address);
    });
  };

  const pedirPosicion = (turno: number, marcarla: boolean) => {
    const fallar = () => {
      if (turno !== turnoPosicion.current) return;
      setLocalizando(false);
      setErrorPropia(true);
    };
    try {
      puerto.geolocalizacion?.getCurrentPosition(
        (pos) => {
          if (turno !== turnoPosicion.current) return;
          const p = redondear({ lat: pos.coords.latitude, lng: pos.coords.longitude });
          setLocalizando(false);
          setReferencia(p);
          setModoZona(false);
          setVista({ centro: p, zoom: marcarla ? ZOOM_MARCA : ZOOM_ZONA });
          guardarVista(puerto.almacen, { centro: p, zoom: ZOOM_ZONA });
          if (marcarla) marcar(p, { centrar: true });
        },
        fallar,
        { enableHighAccuracy: true, timeout: 10_000, maximumAge: 60_000 },
      );
    } catch {
      queueMicrotask(fallar);
    }
  };

  const localizar = () => {
    const turno = ++turnoPosicion.current;
    setErrorPropia(puerto.geolocalizacion === null);
    setLocalizando(puerto.geolocalizacion !== null);
    pedirPosicion(turno, true);
  };

  // The first fix only places the map; marking waits for the owner.
  useEffect(() => {
    if (puerto.geolocalizacion) pedirPosicion(++turnoPosicion.current, false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const tomarZona = (p: Punto) => {
    setReferencia(p);
    setVista({ centro: p, zoom: ZOOM_ZONA });
    setModoZona(false);
    setBusqueda("");
  };

  const elegir = (l: Lugar) => {
    pararPosicion();
    setSugerir(false);
    cerrarLista();
    if (modoZona) tomarZona({ lat: l.lat, lng: l.lng });
    else marcar(redondear(l), { centrar: true, nombre: l.name, direccion: l.address, deResultado: true });
  };

  const buscarAhora = () => {
    setAviso(null);
    const q = busqueda.trim();
    const p = puntoDeTexto(q);
    if (p) {
      pararBusqueda();
      if (modoZona) tomarZona(p);
      else marcar(p, { centrar: true });
      return;
    }
    if (q.length < MINIMO_BUSQUEDA) {
      setAviso("corta");
      return;
    }
    pararBusqueda();
    void correrBusqueda(q, ++turnoBusqueda.current, true, clave);
  };

  const teclasBusqueda = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    const n = resultados.length;
    if (e.key === "ArrowDown" && n > 0) setOpcionActiva((i) => (i + 1) % n);
    else if (e.key === "ArrowUp" && n > 0) setOpcionActiva((i) => (i <= 0 ? n - 1 : i - 1));
    else if (e.key === "Escape" && n > 0) {
      pararBusqueda();
      setSugerir(false);
      cerrarLista();
      e.stopPropagation();
    } else if (e.key === "Enter") {
      const activa = resultados[opcionActiva];
      if (activa) elegir(activa);
      else buscarAhora();
    } else return;
    e.preventDefault();
  };

  const moverMapa = (v: VistaMapa) => {
    pararPosicion();
    setVista(v);
  };

  const marcarEnMapa = (p: Punto, conClic: boolean) => {
    marcar(p, { centrar: false });
    if (!conClic) return;
    setReferencia(p);
    setVista((v) => (v.zoom >= ZOOM_ZONA ? v : { centro: p, zoom: ZOOM_ZONA }));
  };

  const buscarEnZona = () => {
    setReferencia(vista.centro);
    guardarVista(puerto.almacen, { centro: vista.centro, zoom: Math.max(vista.zoom, 3) });
    setModoZona(false);
    setSugerir(true);
    setPedidosZona((n) => n + 1);
  };

  const mandar = async () => {
    if (!punto || enviando) return;
    pararBusqueda();
    pararPosicion();
    enviandoAhora.current = true;
    setEnviando(true);
    setFallo(null);
    try {
      const m = await enviar({ lat: punto.lat, lng: punto.lng, name: nombre, address: direccion });
      alEnviado(m);
      guardarVista(
        puerto.almacen,
        referencia ? { centro: referencia, zoom: ZOOM_ZONA } : { centro: punto, zoom: Math.max(vista.zoom, 14) },
      );
      alCerrar();
    } catch {
      enviandoAhora.current = false;
      setEnviando(false);
      setFallo("no_enviado");
    }
  };

  const lineaZona = modoZona
    ? t("inbox.ubicacion.zona.buscando")
    : referencia
      ? t("inbox.ubicacion.zona.conReferencia")
      : t("inbox.ubicacion.zona.sinReferencia");
  const abiertaLista = resultados.length > 0;
  return (
    <Dialogo titulo={t("inbox.ubicacion.titulo")} ocupado={enviando} alCerrar={alCerrar} className="ubicacion-dialogo">
      <p className="ubicacion-nota">{t("inbox.ubicacion.intro")}</p>
      <div className="ubicacion-zona">
        <span>{lineaZona}</span>
        <button
          type="button"
          disabled={enviando}
          onClick={() => {
            turnoBusqueda.current++;
            setModoZona((z) => !z);
            setSugerir(true);
            setAviso(null);
          }}
        >
          {modoZona ? t("inbox.ubicacion.zona.volver") : t("inbox.ubicacion.zona.cambiar")}
        </button>
      </div>
      <div className="ubicacion-campo">
        <label htmlFor={idBusqueda}>
          {modoZona ? t("inbox.ubicacion.busqueda.etiquetaZona") : t("inbox.ubicacion.busqueda.etiqueta")}
        </label>
        <span className="ubicacion-fila">
          <input
            id={idBusqueda}
            data-foco-inicial=""
            type="text"
            role="combobox"
            aria-expanded={abiertaLista}
            aria-controls={idLista}
            aria-autocomplete="list"
            aria-activedescendant={abiertaLista && opcionActiva >= 0 ? `${idLista}-${opcionActiva}` : undefined}
            maxLength={TOPE_CAMPO}
            placeholder={modoZona ? t("inbox.ubicacion.busqueda.ejemploZona") : t("inbox.ubicacion.busqueda.ejemplo")}
            value={busqueda}
            disabled={enviando}
            onChange={(e) => {
              turnoBusqueda.current++;
              setBusqueda(e.target.value);
              setSugerir(true);
              setAviso(null);
            }}
            onKeyDown={teclasBusqueda}
          />
          <button type="button" disabled={enviando} onClick={buscarAhora}>
            {buscando ? t("inbox.ubicacion.busqueda.buscando") : t("inbox.ubicacion.busqueda.buscar")}
          </button>
        </span>
      </div>
      <p className="ubicacion-nota">{t("inbox.ubicacion.busqueda.pista")}</p>
      {aviso && (
        <p className="ubicacion-aviso" role="alert">
          {t(`inbox.ubicacion.busqueda.${aviso}`)}
        </p>
      )}
      <ul id={idLista} role="listbox" className="ubicacion-resultados" hidden={!abiertaLista}>
        {resultados.map((l, i) => (
          <li
            key={`${l.lat},${l.lng},${i}`}
            id={`${idLista}-${i}`}
            role="option"
            aria-selected={i === opcionActiva}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => elegir(l)}
          >
            <strong>{l.name}</strong>
            <span>{l.address}</span>
          </li>
        ))}
      </ul>
      <MapaTeselas
        vista={vista}
        punto={punto}
        teselas={puerto.teselas}
        inactivo={enviando}
        alMover={moverMapa}
        alMarcar={marcarEnMapa}
        abrirEnlace={puerto.abrirEnlace}
      />
      <div className="ubicacion-fila">
        <button type="button" disabled={enviando || localizando} onClick={localizar}>
          {localizando ? t("inbox.ubicacion.propia.buscando") : t("inbox.ubicacion.propia.usar")}
        </button>
        <button type="button" disabled={enviando || vista.zoom <= 2} onClick={buscarEnZona}>
          {t("inbox.ubicacion.buscarEnZona")}
        </button>
      </div>
      {errorPropia && (
        <p className="ubicacion-aviso" role="alert">
          {t("inbox.ubicacion.propia.error")}
        </p>
      )}
      <p className="ubicacion-estado" role="status">
        {punto
          ? t("inbox.ubicacion.marcado", { coords: `${seisDecimales(punto.lat)}, ${seisDecimales(punto.lng)}` })
          : t("inbox.ubicacion.sinMarcar")}
      </p>
      <label className="ubicacion-campo">
        <span>{t("inbox.ubicacion.nombre")}</span>
        <input
          type="text"
          maxLength={TOPE_CAMPO}
          placeholder={t("inbox.ubicacion.nombreEjemplo")}
          value={nombre}
          disabled={enviando}
          onChange={(e) => {
            nombreTecleado.current = true;
            setNombre(e.target.value);
          }}
        />
      </label>
      <label className="ubicacion-campo">
        <span>{t("inbox.ubicacion.direccion")}</span>
        <input
          type="text"
          maxLength={TOPE_CAMPO}
          value={direccion}
          disabled={enviando}
          onChange={(e) => {
            direccionTecleada.current = true;
            setDireccion(e.target.value);
          }}
        />
      </label>
      {fallo && (
        <p className="ubicacion-aviso" role="alert">
          {t("inbox.ubicacion.fallo")}
        </p>
      )}
      <div className="dialogo-botones">
        <button type="button" disabled={enviando} onClick={alCerrar}>
          {t("inbox.ubicacion.cancelar")}
        </button>
        <button type="button" className="primario" disabled={!punto || enviando} onClick={() => void mandar()}>
          {enviando ? t("inbox.ubicacion.enviando") : t("inbox.ubicacion.enviar")}
        </button>
      </div>
    </Dialogo>
  );
}
