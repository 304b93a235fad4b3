// The drop zone of documents: files dropped on it or chosen in the picker are checked here, so that a refused file
// never reaches the store, and sent one after another; one line per file says what became of it.

import { useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";

import { EXTENSIONES_DOCUMENTO, validarDocumento, type ArchivoSubido } from "../../datos/documentos";
import "./documentos.css";

export interface PropsZonaSoltar {
  /** Yields "duplicado" when the same content is already there. */
  readonly subir: (archivo: ArchivoSubido) => Promise<unknown>;
  readonly deshabilitada?: boolean;
}

/** What the zone needs of a file: the browser's `File` has it, and a test can hand it a plain object. */
export interface ArchivoElegido {
  readonly name: string;
  readonly type: string;
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export function ZonaSoltar({ subir, deshabilitada = false }: PropsZonaSoltar) {
  const { t } = useTranslation();
  const [arrastres, setArrastres] = useState(0);
  const [cargando, setCargando] = useState(false);
  const [mensajes, setMensajes] = useState<readonly string[]>([]);
  const selector = useRef<HTMLInputElement>(null);
  const boton = useRef<HTMLButtonElement>(null);
  const apagada = cargando || deshabilitada;

  async function procesar(archivos: readonly ArchivoElegido[]): Promise<void> {
    if (archivos.length === 0 || apagada) return;
    setCargando(true);
    const lineas: string[] = [];
    for (const archivo of archivos) {
      const nombre = archivo.name;
      const rechazo = validarDocumento(nombre, archivo.size);
      if (rechazo === "tipo") {
        lineas.push(t("docs.soltar.rechazoTipo", { nombre, extensiones: EXTENSIONES_DOCUMENTO.join(", ") }));
        continue;
      }
      if (rechazo === "tamano") {
        lineas.push(t("docs.soltar.rechazoTamano", { nombre }));
        continue;
      }
      try {
        const bytes = new Uint8Array(await archivo.arrayBuffer());
        const resultado = await subir({ name: nombre, mimeType: archivo.type || "application/octet-stream", bytes });
        lineas.push(t(resultado === "duplicado" ? "docs.soltar.duplicado" : "docs.soltar.cargado", { nombre }));
      } catch {
        lineas.push(t("docs.soltar.fallo", { nombre, detalle: t("comun.errorDetalleSeguro") }));
      }
    }
    setMensajes(lineas);
    setCargando(false);
  }

  function abrirSelector(e: MouseEvent<HTMLDivElement>): void {
    if (apagada) return;
    const objetivo = e.target as HTMLElement;
    if (objetivo === boton.current || objetivo === selector.current) return;
    selector.current?.click();
  }

  function teclas(e: KeyboardEvent<HTMLDivElement>): void {
    if (e.target !== e.currentTarget || apagada) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      selector.current?.click();
    }
  }

  function sobre(e: DragEvent<HTMLDivElement>): void {
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  }

  return (
    <div className="docs-zona-caja">
      <div
        className="docs-zona"
        data-activa={arrastres > 0 ? "si" : undefined}
        role="button"
        tabIndex={apagada ? -1 : 0}
        aria-disabled={apagada || undefined}
        aria-label={t("docs.soltar.titulo")}
        onClick={abrirSelector}
        onKeyDown={teclas}
        onDragEnter={(e) => {
          e.preventDefault();
          setArrastres((n) => n + 1);
        }}
        onDragLeave={() => setArrastres((n) => Math.max(0, n - 1))}
        onDragOver={sobre}
        onDrop={(e) => {
          e.preventDefault();
          setArrastres(0);
          void procesar([...e.dataTransfer.files]);
        }}
      >
        <svg viewBox="0 0 24 24" width="28" height="28" aria-hidden="true">
          <path d="M12 16V4m0 0-4 4m4-4 4 4M5 16v3h14v-3" fill="none" stroke="currentColor" strokeWidth="1.6" />
        </svg>
        <p className="docs-zona-titulo">{t("docs.soltar.titulo")}</p>
        <p className="docs-zona-pista">{t("docs.soltar.pista", { extensiones: EXTENSIONES_DOCUMENTO.join(" · ") })}</p>
        <button
          ref={boton}
          type="button"
          className="guia-boton"
          disabled={apagada}
          onClick={() => selector.current?.click()}
        >
          {cargando ? t("docs.soltar.cargando") : t("docs.soltar.elegir")}
        </button>
        <input
          ref={selector}
          type="file"
          multiple
          hidden
          accept={EXTENSIONES_DOCUMENTO.join(",")}
          data-selector-documentos=""
          onChange={(e) => {
            const elegidos = [...(e.currentTarget.files ?? [])];
            e.currentTarget.value = "";
            void procesar(elegidos);
          }}
        />
      </div>
      {mensajes.length > 0 && (
        <ul className="docs-zona-mensajes" role="status">
          {mensajes.map((m, i) => (
            <li key={i}>{m}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
