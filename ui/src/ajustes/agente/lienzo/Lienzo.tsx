// The agent's flow canvas: blocks and their links on a board, saved by themselves shortly after each change.

import {
  Background,
  BackgroundVariant,
  Controls,
  MiniMap,
  ReactFlow,
  ReactFlowProvider,
  applyEdgeChanges,
  applyNodeChanges,
  useReactFlow,
  type Connection,
  type Edge,
  type EdgeChange,
  type Node,
  type NodeChange,
  type NodeTypes,
  type Viewport,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";

import {
  TIPOS_DE_CONDICION,
  TIPOS_DE_NODO,
  TIPO_ARRASTRE,
  agregarArista,
  nuevoNodo,
  type Lienzo as ValorLienzo,
  type Nodo,
  type TipoNodo,
} from "../../../datos/lienzo";
import { crearAutoguardado, type EstadoAutoguardado } from "./autoguardado";
import { BLOQUES, crearBloque, etiquetaBloque, tituloBloque } from "./bloques";
import { formaNormal, minutosDeEspera, tipoDe, type LienzoNormal } from "./forma";

import "./lienzo.css";

export interface PropsLienzo {
  readonly lienzo: ValorLienzo;
  readonly guardar: (lienzo: LienzoNormal) => Promise<void>;
  readonly nuevoId: () => string;
  readonly agenteNombre: string;
  readonly alVolver: () => void;
  readonly alConfigurar: () => void;
  readonly alProbar: () => void;
  readonly pruebaAbierta: boolean;
  readonly registrarFallo?: (clase: string, detalle: unknown) => void;
}

const TIPOS_DIBUJO: NodeTypes = Object.fromEntries(TIPOS_DE_NODO.map((t) => [t, crearBloque(t)]));

type Campos = Readonly<Record<string, unknown>>;
const camposDe = (n: Node): Campos => (n.data as { formData?: Campos }).formData ?? {};

function enCampoDeTexto(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  return el.isContentEditable || el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT";
}

interface Quitado {
  readonly nodos: readonly Node[];
  readonly aristas: readonly Edge[];
}

export function Lienzo(p: PropsLienzo) {
  return (
    <ReactFlowProvider>
      <Tablero {...p} />
    </ReactFlowProvider>
  );
}

function Tablero(p: PropsLienzo) {
  const { t } = useTranslation();
  const flujo = useReactFlow();
  const [nodos, setNodos] = useState<Node[]>(() => p.lienzo.nodes as unknown as Node[]);
  const [aristas, setAristas] = useState<Edge[]>(() => p.lienzo.edges as unknown as Edge[]);
  const [vista, setVista] = useState<Viewport>(p.lienzo.viewport);
  const [estadoGuardado, setEstadoGuardado] = useState<EstadoAutoguardado>("limpio");
  const [abierto, setAbierto] = useState<string | null>(null);
  const [quitado, setQuitado] = useState<Quitado | null>(null);
  const [confirmacion, setConfirmacion] = useState<{ nodos: Node[]; resolver: (ok: boolean) => void } | null>(null);
  const confirmando = useRef<typeof confirmacion>(null);
  const agregados = useRef(0);
  const tablero = useRef<HTMLDivElement>(null);
  // Read by the undo key's document listener; set during the commit, so a key pressed once the board shows a
  // removal always finds it.
  const actuales = useRef({ nodos, aristas, quitado: null as Quitado | null });

  const { guardar, registrarFallo } = p;
  const [autoguardado] = useState(() =>
    crearAutoguardado({
      inicial: p.lienzo,
      normalizar: formaNormal,
      guardar: (n: LienzoNormal) =>
        guardar(n).catch((e: unknown) => {
          registrarFallo?.("lienzo_guardar", e);
          throw e;
        }),
      alCambiarEstado: setEstadoGuardado,
    }),
  );

  useEffect(() => {
    autoguardado.cambiar({ nodes: nodos as unknown as Nodo[], edges: aristas, viewport: vista });
  }, [autoguardado, nodos, aristas, vista]);

  useEffect(
    () => () => {
      void autoguardado.vaciar();
      confirmando.current?.resolver(false);
    },
    [autoguardado],
  );

  useLayoutEffect(() => {
    actuales.current = { nodos, aristas, quitado };
  });

  const deshacer = useCallback(() => {
    const q = actuales.current.quitado;
    if (!q) return;
    const presentes = new Set(actuales.current.nodos.map((n) => n.id));
    const vuelven = q.nodos.filter((n) => !presentes.has(n.id)).map((n) => ({ ...n, selected: false }));
    const ids = new Set([...presentes, ...vuelven.map((n) => n.id)]);
    const aristasPresentes = new Set(actuales.current.aristas.map((a) => a.id));
    const vuelvenAristas = q.aristas
      .filter((a) => !aristasPresentes.has(a.id) && ids.has(a.source) && ids.has(a.target))
      .map((a) => ({ ...a, selected: false }));
    setNodos((ns) => [...ns, ...vuelven]);
    setAristas((as) => [...as, ...vuelvenAristas]);
    setQuitado(null);
  }, []);

  useEffect(() => {
    const tecla = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.key.toLowerCase() !== "z") return;
      if (enCampoDeTexto(e.target) || enCampoDeTexto(document.activeElement)) return;
      e.preventDefault();
      deshacer();
    };
    // Caught before the dialogs around the board: Escape answers the open question and closes nothing else.
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !confirmando.current) return;
      e.preventDefault();
      e.stopPropagation();
      confirmando.current.resolver(false);
    };
    document.addEventListener("keydown", tecla);
    document.addEventListener("keydown", escape, true);
    return () => {
      document.removeEventListener("keydown", tecla);
      document.removeEventListener("keydown", escape, true);
    };
  }, [deshacer]);

  const alCambiarNodos = useCallback((c: NodeChange[]) => setNodos((ns) => applyNodeChanges(c, ns)), []);
  const alCambiarAristas = useCallback((c: EdgeChange[]) => setAristas((as) => applyEdgeChanges(c, as)), []);
  const { nuevoId } = p;
  const alConectar = useCallback(
    (c: Connection) =>
      setAristas(
        (as) =>
          agregarArista(
            { nodes: actuales.current.nodos as unknown as Nodo[], edges: as, viewport: vista },
            { id: nuevoId(), source: c.source, target: c.target, sourceHandle: c.sourceHandle ?? null },
          ) as unknown as Edge[],
      ),
    [nuevoId, vista],
  );

  const antesDeQuitar = useCallback(async ({ nodes }: { nodes: Node[]; edges: Edge[] }): Promise<boolean> => {
    if (nodes.length === 0) return true;
    if (confirmando.current) return false;
    return new Promise<boolean>((resolver) => {
      const c = {
        nodos: nodes,
        resolver: (ok: boolean) => {
          confirmando.current = null;
          setConfirmacion(null);
          resolver(ok);
        },
      };
      confirmando.current = c;
      setConfirmacion(c);
    });
  }, []);

  const alQuitar = useCallback(({ nodes, edges }: { nodes: Node[]; edges: Edge[] }) => {
    setQuitado({ nodos: nodes, aristas: edges });
    setAbierto((a) => (a && nodes.some((n) => n.id === a) ? null : a));
  }, []);

  const agregar = useCallback(
    (tipo: TipoNodo, x: number, y: number, abrir: boolean) => {
      const n = nuevoNodo(tipo, nuevoId(), Math.round(x), Math.round(y)) as unknown as Node;
      setNodos((ns) => [
        ...ns.map((o) => (abrir && o.selected ? { ...o, selected: false } : o)),
        { ...n, selected: abrir },
      ]);
      if (abrir) setAbierto(n.id);
    },
    [nuevoId],
  );

  const agregarAlCentro = (tipo: TipoNodo) => {
    const r = tablero.current?.getBoundingClientRect();
    const centro = flujo.screenToFlowPosition({
      x: r ? r.left + r.width / 2 : 0,
      y: r ? r.top + r.height / 2 : 0,
    });
    const paso = (agregados.current++ % 5) * 24;
    agregar(tipo, centro.x + paso, centro.y + paso, true);
  };

  const alSoltar = (e: DragEvent) => {
    e.preventDefault();
    const tipo = e.dataTransfer.getData(TIPO_ARRASTRE);
    if (!tipo) return;
    const punto = flujo.screenToFlowPosition({ x: e.clientX, y: e.clientY });
    agregar(tipoDe(tipo), punto.x, punto.y, false);
  };

  const escribir = useCallback((id: string, campos: Campos) => {
    setNodos((ns) =>
      ns.map((n) => (n.id === id ? { ...n, data: { ...n.data, formData: { ...camposDe(n), ...campos } } } : n)),
    );
  }, []);

  const dibujo = useMemo(() => nodos.map((n) => ({ ...n, type: tipoDe(n.type) })), [nodos]);
  const seleccionado = abierto ? nodos.find((n) => n.id === abierto) : undefined;
  const nombre = p.agenteNombre.trim();
  const estadoQuitado = quitado && textoQuitado(quitado, t);

  return (
    <div className="lienzo">
      <div className="lienzo-barra">
        <button type="button" onClick={p.alVolver}>
          {t("admin.agente.lienzo.volver")}
        </button>
        <h2 className="lienzo-titulo">
          {nombre ? `${nombre} — ${t("admin.agente.lienzo.editor")}` : t("admin.agente.lienzo.editor")}
        </h2>
        {estadoQuitado && (
          <span className="lienzo-deshacer" role="status">
            {estadoQuitado}{" "}
            <button type="button" className="marco-enlace" onClick={deshacer}>
              {t("admin.agente.lienzo.deshacer")}
            </button>
          </span>
        )}
        <button type="button" aria-pressed={p.pruebaAbierta} onClick={p.alProbar}>
          {p.pruebaAbierta ? "■ " : "▶ "}
          {t(p.pruebaAbierta ? "admin.agente.lienzo.cerrarPrueba" : "admin.agente.lienzo.probar")}
        </button>
        {estadoGuardado !== "limpio" && (
          <span className="lienzo-guardado" data-autoguardado={estadoGuardado}>
            {t(`admin.autoguardado.${estadoGuardado}`)}
          </span>
        )}
      </div>
      <div className="lienzo-cuerpo">
        <aside className="lienzo-paleta" aria-label={t("admin.agente.lienzo.bloquesTitulo")}>
          <button type="button" onClick={p.alConfigurar}>
            {t("admin.agente.lienzo.configurar")}
          </button>
          <h3>{t("admin.agente.lienzo.bloquesTitulo")}</h3>
          {TIPOS_DE_NODO.map((tipo) => (
            <div
              key={tipo}
              role="button"
              tabIndex={0}
              className="lienzo-paleta-item"
              data-familia={BLOQUES[tipo].familia}
              draggable
              title={t("admin.agente.lienzo.agregarBloque", { bloque: etiquetaBloque(tipo, t) })}
              onDragStart={(e) => {
                e.dataTransfer.setData(TIPO_ARRASTRE, tipo);
                e.dataTransfer.effectAllowed = "move";
              }}
              onClick={() => agregarAlCentro(tipo)}
              onKeyDown={(e) => {
                if (e.key !== "Enter" && e.key !== " ") return;
                e.preventDefault();
                agregarAlCentro(tipo);
              }}
            >
              <span aria-hidden="true">{BLOQUES[tipo].icono}</span> {etiquetaBloque(tipo, t)}
            </div>
          ))}
          <p className="lienzo-nota">{t("admin.agente.lienzo.arrastra")}</p>
        </aside>
        <div className="lienzo-tablero" ref={tablero} data-lienzo-tablero="">
          <ReactFlow
            nodes={dibujo}
            edges={aristas}
            nodeTypes={TIPOS_DIBUJO}
            onNodesChange={alCambiarNodos}
            onEdgesChange={alCambiarAristas}
            onConnect={alConectar}
            onBeforeDelete={antesDeQuitar}
            onDelete={alQuitar}
            onNodeClick={(_e, n) => setAbierto(n.id)}
            onPaneClick={() => {
              setAbierto(null);
              setNodos((ns) => ns.map((n) => (n.selected ? { ...n, selected: false } : n)));
              setAristas((as) => as.map((a) => (a.selected ? { ...a, selected: false } : a)));
            }}
            onMoveEnd={(_e, v) => setVista(v)}
            onDrop={alSoltar}
            onDragOver={(e) => {
              e.preventDefault();
              e.dataTransfer.dropEffect = "move";
            }}
            deleteKeyCode={["Backspace", "Delete"]}
            defaultViewport={p.lienzo.viewport}
            fitView={p.lienzo.nodes.length === 0}
            // An empty board is fitted to its first block once it lands: without a ceiling that block fills the
            // board at twice its size and the next one falls off its edge.
            fitViewOptions={{ maxZoom: 1 }}
            proOptions={{ hideAttribution: true }}
            defaultEdgeOptions={{ style: { strokeWidth: 2, stroke: "var(--color-text-secondary)" } }}
          >
            <Background variant={BackgroundVariant.Dots} gap={16} size={1} color="var(--color-border)" />
            <Controls position="bottom-left" style={{ borderRadius: 8 }} />
            <MiniMap position="bottom-right" pannable zoomable style={{ borderRadius: 8 }} />
          </ReactFlow>
          {confirmacion && (
            <div className="lienzo-confirmar" role="alertdialog" aria-label={t("admin.agente.lienzo.quitar")}>
              <p>
                {confirmacion.nodos.length === 1
                  ? t("admin.agente.lienzo.confirmarQuitarUno", {
                      bloque: tituloBloque(tipoDe(confirmacion.nodos[0]!.type), camposDe(confirmacion.nodos[0]!), t),
                    })
                  : t("admin.agente.lienzo.confirmarQuitarVarios", { n: confirmacion.nodos.length })}
              </p>
              <button type="button" className="primario" onClick={() => confirmacion.resolver(true)}>
                {t("admin.agente.lienzo.quitar")}
              </button>
              <button type="button" onClick={() => confirmacion.resolver(false)}>
                {t("comun.cancelar")}
              </button>
            </div>
          )}
        </div>
        {seleccionado && (
          <PanelBloque
            key={seleccionado.id}
            nodo={seleccionado}
            escribir={(c) => escribir(seleccionado.id, c)}
            cerrar={() => setAbierto(null)}
          />
        )}
      </div>
    </div>
  );
}

function textoQuitado(q: Quitado, t: (c: string, v?: Record<string, unknown>) => string): string {
  if (q.nodos.length === 1) {
    const n = q.nodos[0]!;
    return t("admin.agente.lienzo.quitadoUno", { bloque: tituloBloque(tipoDe(n.type), camposDe(n), t) });
  }
  if (q.nodos.length > 1) return t("admin.agente.lienzo.quitadosVarios", { n: q.nodos.length });
  return q.aristas.length === 1
    ? t("admin.agente.lienzo.quitadaConexion")
    : t("admin.agente.lienzo.quitadasConexiones", { n: q.aristas.length });
}

function Campo({ etiqueta, ayuda, children }: { etiqueta: string; ayuda?: string; children: ReactNode }) {
  return (
    <label className="lienzo-campo">
      <span>{etiqueta}</span>
      {children}
      {ayuda && <small>{ayuda}</small>}
    </label>
  );
}

function PanelBloque({
  nodo,
  escribir,
  cerrar,
}: {
  nodo: Node;
  escribir: (campos: Campos) => void;
  cerrar: () => void;
}) {
  const { t } = useTranslation();
  const tipo = tipoDe(nodo.type);
  const f = camposDe(nodo);
  const c = (clave: string) => t(`admin.agente.lienzo.campos.${clave}`);
  const texto = (v: unknown) => (typeof v === "string" ? v : "");
  return (
    <aside className="lienzo-panel" data-panel-bloque={nodo.id}>
      <div className="lienzo-panel-cabecera">
        <h3>{t("admin.agente.lienzo.configDe", { tipo: etiquetaBloque(tipo, t) })}</h3>
        <button type="button" aria-label={t("admin.agente.lienzo.cerrarConfig")} onClick={cerrar}>
          ✕
        </button>
      </div>
      <Campo etiqueta={c("nombre")}>
        <input
          defaultValue={texto(f["name"])}
          onBlur={(e) => {
            if (e.target.value !== texto(f["name"])) escribir({ name: e.target.value });
          }}
        />
      </Campo>
      {tipo === "TaskBlock" && (
        <Campo etiqueta={c("instrucciones")} ayuda={c("instruccionesAyuda")}>
          <textarea
            rows={8}
            placeholder={c("instruccionesEjemplo")}
            value={texto(f["task_context"])}
            onChange={(e) => escribir({ task_context: e.target.value })}
          />
        </Campo>
      )}
      {tipo === "TriggerBlock" && (
        <Campo etiqueta={c("cuandoArranca")} ayuda={c("cuandoArrancaAyuda")}>
          <select
            value={texto(f["trigger_type"]) || "message"}
            onChange={(e) => escribir({ trigger_type: e.target.value })}
          >
            {["message", "manual"].map((v) => (
              <option key={v} value={v}>
                {t(`admin.agente.lienzo.triggers.${v}`)}
              </option>
            ))}
          </select>
        </Campo>
      )}
      {tipo === "ActionBlock" && (
        <Campo etiqueta={c("queHace")} ayuda={c("queHaceAyuda")}>
          <textarea rows={4} value={texto(f["template"])} onChange={(e) => escribir({ template: e.target.value })} />
        </Campo>
      )}
      {tipo === "ConditionalBlock" && (
        <Campo etiqueta={c("tipoCondicion")} ayuda={c("ramasAyuda")}>
          <select
            value={texto(f["condition_type"]) || "Yes/No"}
            onChange={(e) => escribir({ condition_type: e.target.value })}
          >
            {TIPOS_DE_CONDICION.map((o) => (
              <option key={o.valor} value={o.valor}>
                {t(`admin.agente.lienzo.condiciones.${o.clave}`)}
              </option>
            ))}
          </select>
        </Campo>
      )}
      {tipo === "DelayBlock" && (
        <Campo etiqueta={c("espera")}>
          <input
            type="number"
            min={1}
            defaultValue={typeof f["delayMinutes"] === "number" ? f["delayMinutes"] : 1}
            onChange={(e) => escribir({ delayMinutes: minutosDeEspera(e.target.value) })}
          />
        </Campo>
      )}
      {tipo === "GoalBlock" && <p className="lienzo-nota">{c("objetivoAyuda")}</p>}
      {tipo === "FilterBlock" && (
        <Campo etiqueta={c("filtro")} ayuda={c("filtroAyuda")}>
          <textarea rows={4} value={texto(f["filtro"])} onChange={(e) => escribir({ filtro: e.target.value })} />
        </Campo>
      )}
    </aside>
  );
}
