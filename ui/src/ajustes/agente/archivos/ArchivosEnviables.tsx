// The files the agent may send to a customer: images with a small preview and PDFs, each with a name the
// customer journey refers to. Every check the store makes is made here first, so a refusal never costs an upload.

import { useMemo, useRef, useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";

import {
  MAXIMO_DESCRIPCION,
  MAXIMO_NOMBRE,
  nombreSugerido,
  RechazoArchivo,
  tipoDeArchivo,
  validarArchivo,
  type ArchivoElegido,
  type PuertoArchivosAgente,
} from "../../../datos/archivosAgente";
import { useUrlsDeImagenes, type FuenteImagen } from "../../../bandeja/urlsDeImagenes";
import { etiquetaTamano } from "./tamano";
import { useListaVigente } from "./useListaVigente";

export interface PropsArchivosEnviables {
  readonly agenteId: string;
  readonly puerto: PuertoArchivosAgente;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}

const ACEPTA = ".jpg,.jpeg,.png,.pdf,image/jpeg,image/png,application/pdf";
const CLAVE = "admin.agente.archivosEnviar.";

type Mensaje = { readonly tipo: "ok" | "aviso"; readonly texto: string };

interface Pendiente {
  readonly archivo: ArchivoElegido;
  readonly nombre: string;
  readonly descripcion: string;
}

interface Edicion {
  readonly id: string;
  readonly nombre: string;
  readonly descripcion: string;
}

export function ArchivosEnviables({ agenteId, puerto, registrarFallo }: PropsArchivosEnviables) {
  const { t } = useTranslation();
  const { lista, falloLectura, leer } = useListaVigente(puerto, agenteId, "archivos_enviar_leer", registrarFallo);
  const [pendiente, setPendiente] = useState<Pendiente | null>(null);
  const [edicion, setEdicion] = useState<Edicion | null>(null);
  const [borrando, setBorrando] = useState<string | null>(null);
  const [ocupado, setOcupado] = useState(false);
  const [mensaje, setMensaje] = useState<Mensaje | null>(null);
  const entrada = useRef<HTMLInputElement>(null);

  // An image that cannot be read is simply listed without its preview.
  const fuentes = useMemo<FuenteImagen[] | null>(
    () =>
      lista
        ?.filter((a) => a.mime_type !== "application/pdf")
        .map((a) => ({ clave: a.id, mime: a.mime_type, leer: () => puerto.bajar(a.local_path) })) ?? null,
    [lista, puerto],
  );
  const miniaturas = useUrlsDeImagenes(fuentes);

  const aviso = (motivo: string) => setMensaje({ tipo: "aviso", texto: t(`${CLAVE}error.${motivo}`) });

  const fallo = (clase: string, f: unknown) => {
    if (f instanceof RechazoArchivo) {
      aviso(f.motivo);
      return;
    }
    registrarFallo(clase, f);
    aviso("general");
  };

  async function elegir(e: ChangeEvent<HTMLInputElement>) {
    const archivo = e.target.files?.[0];
    // Reset, so that choosing the same file again is a new choice.
    e.target.value = "";
    if (!archivo) return;
    setMensaje(null);
    if (!tipoDeArchivo(archivo.name, archivo.type)) {
      aviso("tipo");
      return;
    }
    const bytes = new Uint8Array(await archivo.arrayBuffer());
    setPendiente({
      archivo: { name: archivo.name, mimeType: archivo.type, bytes },
      nombre: nombreSugerido(archivo.name),
      descripcion: "",
    });
  }

  async function subir() {
    if (!pendiente || !lista) return;
    const { archivo, nombre, descripcion } = pendiente;
    const motivo = validarArchivo(
      { name: archivo.name, mimeType: archivo.mimeType, size: archivo.bytes.length },
      nombre,
      descripcion,
      lista,
    );
    if (motivo) {
      aviso(motivo);
      return;
    }
    setOcupado(true);
    try {
      const fila = await puerto.subir(agenteId, archivo, nombre, descripcion);
      setPendiente(null);
      setMensaje({ tipo: "ok", texto: t(`${CLAVE}subido`, { name: fila.nombre }) });
      leer();
    } catch (f) {
      fallo("archivos_enviar_subir", f);
    }
    setOcupado(false);
  }

  async function guardarEdicion() {
    if (!edicion || !lista) return;
    const propio = lista.find((a) => a.id === edicion.id);
    if (!propio) return;
    const motivo = validarArchivo(
      { name: propio.local_path, mimeType: propio.mime_type, size: propio.size },
      edicion.nombre,
      edicion.descripcion,
      lista,
      edicion.id,
    );
    if (motivo) {
      aviso(motivo);
      return;
    }
    setOcupado(true);
    try {
      await puerto.editar(edicion.id, edicion.nombre, edicion.descripcion);
      setEdicion(null);
      setMensaje(null);
      leer();
    } catch (f) {
      fallo("archivos_enviar_editar", f);
    }
    setOcupado(false);
  }

  async function eliminar(id: string) {
    setOcupado(true);
    try {
      await puerto.eliminar(id);
      setBorrando(null);
      setMensaje(null);
      leer();
    } catch (f) {
      registrarFallo("archivos_enviar_eliminar", f);
      aviso("general");
    }
    setOcupado(false);
  }

  const campos = (
    valor: { nombre: string; descripcion: string },
    cambiar: (c: { nombre?: string; descripcion?: string }) => void,
  ) => (
    <>
      <label className="enviables-campo">
        <span>{t(`${CLAVE}nombre`)}</span>
        <input
          type="text"
          maxLength={MAXIMO_NOMBRE}
          placeholder={t(`${CLAVE}nombreEjemplo`)}
          value={valor.nombre}
          onChange={(e) => cambiar({ nombre: e.target.value })}
        />
      </label>
      <label className="enviables-campo">
        <span>{t(`${CLAVE}descripcion`)}</span>
        <textarea
          rows={2}
          maxLength={MAXIMO_DESCRIPCION}
          placeholder={t(`${CLAVE}descripcionEjemplo`)}
          value={valor.descripcion}
          onChange={(e) => cambiar({ descripcion: e.target.value })}
        />
      </label>
    </>
  );

  return (
    <section className="enviables" aria-labelledby="enviables-titulo">
      <h3 id="enviables-titulo">{t(`${CLAVE}titulo`)}</h3>
      <p className="enviables-ayuda">{t(`${CLAVE}ayuda`)}</p>
      <div className="enviables-elegir">
        <input
          ref={entrada}
          type="file"
          hidden
          accept={ACEPTA}
          data-enviables-entrada
          onChange={(e) => void elegir(e)}
        />
        <button type="button" disabled={ocupado} onClick={() => entrada.current?.click()}>
          {t(`${CLAVE}elegir`)}
        </button>
        <small>{t(`${CLAVE}tipos`)}</small>
      </div>
      {mensaje && (
        <p className={`enviables-mensaje enviables-${mensaje.tipo}`} role={mensaje.tipo === "ok" ? "status" : "alert"}>
          {mensaje.texto}
        </p>
      )}
      {pendiente && (
        <div className="enviables-pendiente" data-enviables-pendiente>
          <p>
            {pendiente.archivo.name} · {etiquetaTamano(pendiente.archivo.bytes.length)}
          </p>
          {campos(pendiente, (c) => setPendiente({ ...pendiente, ...c }))}
          <div className="enviables-botones">
            <button
              type="button"
              onClick={() => {
                setPendiente(null);
                setMensaje(null);
              }}
            >
              {t(`${CLAVE}cancelar`)}
            </button>
            <button type="button" disabled={ocupado || pendiente.nombre.trim() === ""} onClick={() => void subir()}>
              {t(ocupado ? `${CLAVE}subiendo` : `${CLAVE}subir`)}
            </button>
          </div>
        </div>
      )}
      {falloLectura && (
        <p role="alert" className="enviables-mensaje enviables-aviso">
          {t(`${CLAVE}error.general`)}
        </p>
      )}
      {lista === null && !falloLectura && <p role="status">{t("admin.agente.leyendo")}</p>}
      {lista?.length === 0 && <p className="enviables-vacio">{t(`${CLAVE}vacio`)}</p>}
      {lista && lista.length > 0 && (
        <ul className="enviables-lista">
          {lista.map((a) => {
            const miniatura = miniaturas.get(a.id);
            const enEdicion = edicion?.id === a.id ? edicion : null;
            return (
              <li key={a.id} data-enviable={a.id}>
                {miniatura ? (
                  <img className="enviables-miniatura" src={miniatura} alt="" width={40} height={40} />
                ) : (
                  <span className="enviables-insignia">
                    {t(a.mime_type === "application/pdf" ? `${CLAVE}pdf` : `${CLAVE}imagen`)}
                  </span>
                )}
                {enEdicion ? (
                  <div className="enviables-edicion">
                    {campos(enEdicion, (c) => setEdicion({ ...enEdicion, ...c }))}
                    <div className="enviables-botones">
                      <button type="button" onClick={() => setEdicion(null)}>
                        {t(`${CLAVE}cancelar`)}
                      </button>
                      <button
                        type="button"
                        disabled={ocupado || enEdicion.nombre.trim() === ""}
                        onClick={() => void guardarEdicion()}
                      >
                        {t(`${CLAVE}guardar`)}
                      </button>
                    </div>
                  </div>
                ) : (
                  <div className="enviables-datos">
                    <strong>{a.nombre}</strong>
                    <small>{etiquetaTamano(a.size)}</small>
                    {a.descripcion !== "" && <p>{a.descripcion}</p>}
                  </div>
                )}
                {!enEdicion && borrando !== a.id && (
                  <div className="enviables-botones">
                    <button
                      type="button"
                      disabled={ocupado}
                      onClick={() => {
                        setBorrando(null);
                        setEdicion({ id: a.id, nombre: a.nombre, descripcion: a.descripcion });
                      }}
                    >
                      {t(`${CLAVE}editar`)}
                    </button>
                    <button
                      type="button"
                      disabled={ocupado}
                      onClick={() => {
                        setEdicion(null);
                        setBorrando(a.id);
                      }}
                    >
                      {t(`${CLAVE}eliminar`)}
                    </button>
                  </div>
                )}
                {borrando === a.id && (
                  <div className="enviables-confirmar" role="group">
                    <p>{t(`${CLAVE}confirmarEliminar`, { name: a.nombre })}</p>
                    <button type="button" onClick={() => setBorrando(null)}>
                      {t(`${CLAVE}cancelar`)}
                    </button>
                    <button type="button" disabled={ocupado} onClick={() => void eliminar(a.id)}>
                      {t(`${CLAVE}eliminar`)}
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
