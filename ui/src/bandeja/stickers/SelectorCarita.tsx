// The composer's smiley picker: the emojis, and in a WhatsApp conversation the recently sent stickers and the
// owner's own library, kept on this computer. A sticker goes out at once as a message of its own.

import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import {
  MIME_STICKER,
  motivoRechazoSticker,
  nombreDeArchivoSticker,
  pestanaRecordada,
  recientes,
  recordarPestana,
  type PestanaCarita,
  type RepositorioStickers,
  type Sticker,
} from "../../datos/stickers";
import { Dialogo } from "../../marco/Dialogo";
import { SelectorEmoji } from "../emoji/SelectorEmoji";
import { useUrlsDeImagenes } from "../urlsDeImagenes";

import "./stickers.css";

export type PuertoStickers = Pick<RepositorioStickers, "listar" | "leer" | "guardar" | "borrar">;

const PESTANAS: readonly PestanaCarita[] = ["emojis", "stickers", "mios"];

function almacenLocal(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function SelectorCarita({
  stickers,
  ancla,
  alEmoji,
  alSticker,
  alCerrar,
}: {
  /** Null in a channel without stickers: only the emojis, without tabs. */
  readonly stickers: PuertoStickers | null;
  readonly ancla: RefObject<HTMLElement | null>;
  readonly alEmoji: (emoji: string) => void;
  readonly alSticker: (s: Sticker) => void;
  readonly alCerrar: () => void;
}) {
  const { t } = useTranslation();
  const [pestana, setPestana] = useState<PestanaCarita>(() => {
    const almacen = almacenLocal();
    return stickers && almacen ? pestanaRecordada(almacen) : "emojis";
  });
  const [lista, setLista] = useState<readonly Sticker[]>([]);
  const [rechazo, setRechazo] = useState<string | null>(null);
  const [borrando, setBorrando] = useState<Sticker | null>(null);
  const caja = useRef<HTMLDivElement>(null);
  const subir = useRef<HTMLButtonElement>(null);
  const elegir = useRef<HTMLInputElement>(null);
  const tras = useRef(false);

  const conStickers = stickers !== null && pestana !== "emojis";
  const recargar = useCallback(() => {
    stickers?.listar().then(setLista, () => undefined);
  }, [stickers]);
  useEffect(() => {
    if (conStickers) recargar();
  }, [conStickers, recargar]);

  const fuentes = useMemo(
    () =>
      stickers && conStickers
        ? lista.map((s) => ({ clave: s.id, mime: s.mime, leer: () => stickers.leer(s.archivo) }))
        : null,
    [stickers, conStickers, lista],
  );
  const urls = useUrlsDeImagenes(fuentes);

  // The latest closer, so the focus goes back to where it was when the picker opened.
  const cerrar = useRef(alCerrar);
  useEffect(() => {
    cerrar.current = alCerrar;
  });
  useEffect(() => {
    const previo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const tecla = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || document.querySelector("[data-dialogo-anidado]")) return;
      e.stopPropagation();
      e.preventDefault();
      cerrar.current();
      (previo?.isConnected ? previo : ancla.current)?.focus();
    };
    const presion = (e: MouseEvent) => {
      const objetivo = e.target as Element;
      if (caja.current?.contains(objetivo) || ancla.current?.contains(objetivo)) return;
      if (objetivo.closest?.("[data-dialogo-anidado]")) return;
      cerrar.current();
    };
    window.addEventListener("keydown", tecla, true);
    document.addEventListener("mousedown", presion, true);
    return () => {
      window.removeEventListener("keydown", tecla, true);
      document.removeEventListener("mousedown", presion, true);
    };
  }, [ancla]);

  // A deleted cell took the focus with it: the upload cell takes it.
  useEffect(() => {
    if (!tras.current) return;
    tras.current = false;
    if (!caja.current?.contains(document.activeElement)) subir.current?.focus();
  }, [lista]);

  const cambiar = (p: PestanaCarita) => {
    setPestana(p);
    const almacen = almacenLocal();
    if (almacen) recordarPestana(almacen, p);
  };

  const tomar = async (archivo: File | undefined) => {
    if (!archivo || !stickers) return;
    const nombre = nombreDeArchivoSticker(archivo.name);
    const motivo = motivoRechazoSticker({ nombre, mime: archivo.type, tamano: archivo.size });
    if (motivo) {
      setRechazo(t("inbox.stickers.rechazo." + motivo));
      return;
    }
    try {
      const bytes = new Uint8Array(await archivo.arrayBuffer());
      await stickers.guardar({ id: crypto.randomUUID(), nombre, mime: archivo.type || MIME_STICKER, bytes });
      setRechazo(null);
      recargar();
    } catch {
      setRechazo(t("inbox.stickers.errorGuardar"));
    }
  };

  const celda = (s: Sticker) => (
    <button
      type="button"
      className="stickers-celda"
      aria-label={s.nombre}
      title={s.nombre}
      onClick={() => alSticker(s)}
    >
      {urls.has(s.id) && <img src={urls.get(s.id)} alt="" />}
    </button>
  );

  const ultimos = recientes(lista);
  return (
    <div className="stickers-selector" ref={caja} data-selector-carita="">
      {stickers && (
        <div className="stickers-pestanas" role="tablist">
          {PESTANAS.map((p) => (
            <button key={p} type="button" role="tab" aria-selected={pestana === p} onClick={() => cambiar(p)}>
              {t("inbox.stickers.pestana." + p)}
            </button>
          ))}
        </div>
      )}
      {pestana === "emojis" && <SelectorEmoji incrustado alElegir={alEmoji} />}
      {stickers && pestana === "stickers" && (
        <div className="stickers-cuerpo" role="tabpanel">
          <h3>{t("inbox.stickers.recientes")}</h3>
          {ultimos.length === 0 ? (
            <p className="stickers-nota">{t("inbox.stickers.sinRecientes")}</p>
          ) : (
            <ul className="stickers-grilla" data-recientes="">
              {ultimos.map((s) => (
                <li key={s.id}>{celda(s)}</li>
              ))}
            </ul>
          )}
          <hr />
          <h3>{t("inbox.stickers.todos")}</h3>
          <p className="stickers-nota">{t("inbox.stickers.sinPaquete")}</p>
        </div>
      )}
      {stickers && pestana === "mios" && (
        <div className="stickers-cuerpo" role="tabpanel">
          <h3>{t("inbox.stickers.mios")}</h3>
          {lista.length === 0 && <p className="stickers-nota">{t("inbox.stickers.bibliotecaVacia")}</p>}
          <ul className="stickers-grilla" data-mis-stickers="">
            <li>
              <button
                ref={subir}
                type="button"
                className="stickers-celda stickers-subir"
                aria-label={t("inbox.stickers.subir")}
                title={t("inbox.stickers.subir")}
                onClick={() => elegir.current?.click()}
              >
                +
              </button>
              <input
                ref={elegir}
                type="file"
                hidden
                accept={MIME_STICKER}
                data-subir-sticker=""
                onChange={(e) => {
                  void tomar(e.target.files?.[0]);
                  e.target.value = "";
                }}
              />
            </li>
            {lista.map((s) => (
              <li key={s.id} className="stickers-propio">
                {celda(s)}
                <button
                  type="button"
                  className="stickers-borrar"
                  aria-label={t("inbox.stickers.borrar", { nombre: s.nombre })}
                  onClick={() => setBorrando(s)}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
          {rechazo && (
            <p className="dialogo-error" role="alert">
              {rechazo}
            </p>
          )}
          <p className="stickers-nota">{t("inbox.stickers.notaSubir")}</p>
        </div>
      )}
      {borrando && stickers && (
        <Dialogo titulo={t("inbox.stickers.confirmarTitulo")} alerta anidado alCerrar={() => setBorrando(null)}>
          <p>{t("inbox.stickers.confirmarTexto", { nombre: borrando.nombre })}</p>
          <div className="dialogo-botones">
            <button type="button" data-foco-inicial="" onClick={() => setBorrando(null)}>
              {t("inbox.stickers.cancelar")}
            </button>
            <button
              type="button"
              className="peligro"
              onClick={() => {
                const s = borrando;
                setBorrando(null);
                tras.current = true;
                void stickers
                  .borrar(s.id)
                  .catch(() => undefined)
                  .then(recargar);
              }}
            >
              {t("inbox.stickers.eliminar")}
            </button>
          </div>
        </Dialogo>
      )}
    </div>
  );
}
