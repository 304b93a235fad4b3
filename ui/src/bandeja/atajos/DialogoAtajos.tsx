// The management dialog of the shortcuts: search, choose, create, edit and delete. Escape and a click outside act
// on the innermost thing first: an open row menu, then a form (asking when it holds changes), then the dialog.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import type { Atajo, PuertoAtajos } from "../../datos/atajos";
import { Dialogo } from "../../marco/Dialogo";
import { FormularioAtajo, formaDe, formaNueva, tieneCambios, type EstadoForma } from "./FormularioAtajo";
import { guardarFormaAtajo, type TextoClave } from "./guardado";
import { useMiniaturas } from "./miniaturas";
import { coincideEnDialogo } from "./sugerencias";

import "./atajos.css";

/** Where the focus goes once the view it waits for is on screen. */
type Foco = { readonly a: "buscar" } | { readonly a: "nuevo" } | { readonly a: "menu"; readonly id: string };

export function DialogoAtajos({
  puerto,
  alElegir,
  alCerrar,
}: {
  readonly puerto: PuertoAtajos;
  readonly alElegir: (a: Atajo) => void;
  readonly alCerrar: () => void;
}) {
  const { t } = useTranslation();
  const [lista, setLista] = useState<readonly Atajo[]>([]);
  const [consulta, setConsulta] = useState("");
  const [forma, setForma] = useState<EstadoForma | null>(null);
  const [aviso, setAviso] = useState<TextoClave | null>(null);
  const [guardando, setGuardando] = useState(false);
  const [menu, setMenu] = useState<string | null>(null);
  const [borrando, setBorrando] = useState<Atajo | null>(null);
  const [descartando, setDescartando] = useState(false);
  const miniaturas = useMiniaturas(puerto, lista);

  const buscar = useRef<HTMLInputElement>(null);
  const nuevo = useRef<HTMLButtonElement>(null);
  const botonesMenu = useRef(new Map<string, HTMLButtonElement>());
  const cajaMenu = useRef<HTMLDivElement>(null);
  const foco = useRef<Foco | null>(null);

  // A failed read keeps the rows already shown.
  const recargar = useCallback(() => {
    puerto.listar().then(setLista, () => undefined);
  }, [puerto]);
  useEffect(recargar, [recargar]);

  useEffect(() => {
    const f = foco.current;
    if (!f) return;
    const el = f.a === "buscar" ? buscar.current : f.a === "nuevo" ? nuevo.current : botonesMenu.current.get(f.id);
    if (!el) return;
    el.focus();
    foco.current = null;
  });

  useEffect(() => {
    if (menu === null) return;
    const fuera = (e: MouseEvent) => {
      const dentro = e.target instanceof Node && cajaMenu.current?.contains(e.target);
      if (!dentro && e.target !== botonesMenu.current.get(menu)) setMenu(null);
    };
    document.addEventListener("mousedown", fuera);
    return () => document.removeEventListener("mousedown", fuera);
  }, [menu]);

  const cerrarForma = (f: EstadoForma) => {
    foco.current = f.guardado ? { a: "menu", id: f.guardado.id } : { a: "nuevo" };
    setForma(null);
    setAviso(null);
    setDescartando(false);
  };

  const cerrarInterior = () => {
    if (menu !== null) {
      foco.current = { a: "menu", id: menu };
      setMenu(null);
    } else if (forma) {
      if (tieneCambios(forma)) setDescartando(true);
      else cerrarForma(forma);
    } else alCerrar();
  };

  const guardar = async () => {
    if (!forma || guardando) return;
    setGuardando(true);
    const r = await guardarFormaAtajo(puerto, forma);
    setGuardando(false);
    if (r.ok) {
      cerrarForma(forma);
      recargar();
      return;
    }
    setAviso(r.aviso);
    // Saving again after a failed upload updates the shortcut whose text is already stored.
    setForma({ ...forma, id: r.id });
    if (r.recargar) recargar();
  };

  const borrar = async (a: Atajo) => {
    setBorrando(null);
    foco.current = { a: "buscar" };
    await puerto.borrar(a.id).catch(() => undefined);
    recargar();
  };

  const teclasMenu = (e: KeyboardEvent<HTMLDivElement>) => {
    const items = [...(cajaMenu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const i = items.indexOf(document.activeElement as HTMLElement);
    const ir = (n: number) => {
      e.preventDefault();
      items[(n + items.length) % items.length]?.focus();
    };
    if (e.key === "ArrowDown") ir(i + 1);
    else if (e.key === "ArrowUp") ir(i - 1);
    else if (e.key === "Home") ir(0);
    else if (e.key === "End") ir(items.length - 1);
    else if (e.key === "Escape") {
      e.stopPropagation();
      cerrarInterior();
    }
  };

  const filas = lista.filter((a) => coincideEnDialogo(a, consulta));
  const titulo = forma
    ? t(forma.guardado ? "inbox.atajos.dialogo.tituloEditar" : "inbox.atajos.dialogo.tituloNuevo")
    : t("inbox.atajos.dialogo.titulo");

  return (
    <Dialogo titulo={titulo} alCerrar={cerrarInterior} className="atajos-dialogo">
      {forma ? (
        <FormularioAtajo
          forma={forma}
          aviso={aviso}
          ocupado={guardando}
          alCambiar={setForma}
          alAvisar={setAviso}
          alGuardar={() => void guardar()}
          alCancelar={cerrarInterior}
        />
      ) : (
        <>
          <div className="atajos-barra">
            <input
              ref={buscar}
              type="search"
              data-foco-inicial=""
              aria-label={t("inbox.atajos.dialogo.buscar")}
              placeholder={t("inbox.atajos.dialogo.buscar")}
              value={consulta}
              onChange={(e) => setConsulta(e.target.value)}
            />
            <button ref={nuevo} type="button" className="primario" onClick={() => setForma(formaNueva())}>
              {t("inbox.atajos.dialogo.nuevo")}
            </button>
            <button type="button" aria-label={t("inbox.atajos.dialogo.cerrar")} onClick={alCerrar}>
              ×
            </button>
          </div>
          {filas.length === 0 ? (
            <p className="atajos-vacio">{t("inbox.atajos.dialogo.sinResultados")}</p>
          ) : (
            <ul className="atajos-filas">
              {filas.map((a) => (
                <li key={a.id} data-atajo={a.atajo}>
                  <button type="button" className="atajos-fila" onClick={() => alElegir(a)}>
                    {miniaturas.has(a.id) && <img src={miniaturas.get(a.id)} alt="" />}
                    <span className="atajos-pildora">/{a.atajo}</span>
                    <span className="atajos-textos">
                      {a.nombre && <span className="atajos-nombre">{a.nombre}</span>}
                      <span className="atajos-cuerpo">{a.cuerpo}</span>
                    </span>
                  </button>
                  <button
                    type="button"
                    ref={(el) => {
                      if (el) botonesMenu.current.set(a.id, el);
                      else botonesMenu.current.delete(a.id);
                    }}
                    aria-label={t("inbox.atajos.dialogo.masAcciones")}
                    aria-haspopup="menu"
                    aria-expanded={menu === a.id}
                    onClick={() => setMenu(menu === a.id ? null : a.id)}
                  >
                    ⋯
                  </button>
                  {menu === a.id && (
                    <div className="atajos-menu" role="menu" ref={cajaMenu} onKeyDown={teclasMenu}>
                      <button
                        type="button"
                        role="menuitem"
                        autoFocus
                        onClick={() => {
                          setMenu(null);
                          setForma(formaDe(a));
                        }}
                      >
                        {t("inbox.atajos.dialogo.editar")}
                      </button>
                      <button
                        type="button"
                        role="menuitem"
                        onClick={() => {
                          setMenu(null);
                          setBorrando(a);
                        }}
                      >
                        {t("inbox.atajos.dialogo.eliminar")}
                      </button>
                    </div>
                  )}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      {borrando && (
        <Dialogo
          titulo={t("inbox.atajos.dialogo.confirmarEliminar")}
          alerta
          anidado
          alCerrar={() => {
            foco.current = { a: "menu", id: borrando.id };
            setBorrando(null);
          }}
        >
          <div className="dialogo-botones">
            <button
              type="button"
              data-foco-inicial=""
              onClick={() => {
                foco.current = { a: "menu", id: borrando.id };
                setBorrando(null);
              }}
            >
              {t("inbox.atajos.dialogo.cancelar")}
            </button>
            <button type="button" className="peligro" onClick={() => void borrar(borrando)}>
              {t("inbox.atajos.dialogo.eliminar")}
            </button>
          </div>
        </Dialogo>
      )}
      {descartando && forma && (
        <Dialogo
          titulo={t("inbox.atajos.dialogo.descartarTitulo")}
          alerta
          anidado
          alCerrar={() => setDescartando(false)}
        >
          <p>{t("inbox.atajos.dialogo.descartarTexto")}</p>
          <div className="dialogo-botones">
            <button type="button" onClick={() => cerrarForma(forma)}>
              {t("inbox.atajos.dialogo.descartar")}
            </button>
            <button type="button" className="primario" data-foco-inicial="" onClick={() => setDescartando(false)}>
              {t("inbox.atajos.dialogo.seguirEditando")}
            </button>
          </div>
        </Dialogo>
      )}
    </Dialogo>
  );
}
