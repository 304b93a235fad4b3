// The inbox's conversation list in Chromium over the real core, on a page of its own built from e2e/paginas: a real
// store seeded through the core, the owner's clicks and typing, and what the store holds afterwards. The session
// with the channel also runs the simulated WhatsApp child, whose customer messages land through the core.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import type { Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { dejarEnEntrada, POCO, recargar, rutaCaptura, usarNavegador, type Sesion } from "./navegador";

const AHORA = "2026-12-01T12:00:00.000Z";

const sesion = usarNavegador();
let pagina: string;

beforeAll(async () => {
  pagina = mkdtempSync(join(tmpdir(), "tl-lista-"));
  await build({
    root: resolve(import.meta.dirname, "paginas"),
    base: "/",
    // The interface's own public files (the logo of the empty list).
    publicDir: resolve(import.meta.dirname, "..", "public"),
    logLevel: "warn",
    configFile: false,
    build: { outDir: pagina, emptyOutDir: true, rollupOptions: { input: "lista.html" } },
  });
});
afterAll(() => {
  rmSync(pagina, { recursive: true, force: true });
});

async function abrir(opciones: { oscuro?: boolean; canal?: boolean } = {}) {
  const s = await sesion({ interfaz: pagina, ruta: "/lista.html", ...opciones });
  // The empty list says the page has read the store.
  await s.pagina.getByText("Aquí aparecerán tus conversaciones").waitFor({ timeout: POCO });
  return s;
}

async function select<T>(s: Sesion, sql: string, params: unknown[] = []): Promise<T[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: params as never })) as T[];
}

/**
 * One live agent with the channel, and `n` conversations "Cliente 01"… with one customer message each, newest
 * first by number. `ajustes` overrides a conversation's name, AI state and unread count.
 */
async function sembrar(
  s: Sesion,
  n: number,
  ajustes: Record<number, { nombre?: string; automatic?: 0 | 1; noLeidos?: number; espera?: boolean }> = {},
) {
  await s.sql(
    "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, ?, ?)",
    [AHORA, AHORA],
  );
  await s.sql(
    "INSERT INTO dulvo_canal (id, agente_id, numero_propio, created_at, updated_at) VALUES ('local', 'a1', '50670000000', ?, ?)",
    [AHORA, AHORA],
  );
  for (let i = 1; i <= n; i++) {
    const a = ajustes[i] ?? {};
    const id = `c${String(i).padStart(2, "0")}`;
    const numero = `506600000${String(i).padStart(2, "0")}`;
    // Conversation 1 is the newest; minutes go back from noon.
    const cuando = new Date(Date.parse(AHORA) - i * 60_000).toISOString();
    await s.sql(
      "INSERT INTO dulvo_contactos (id, canal, jid, name, phone, whatsapp, created_at, updated_at)" +
        " VALUES (?, 'whatsapp', ?, ?, ?, ?, ?, ?)",
      [
        "k" + id,
        numero + "@s.whatsapp.net",
        a.nombre ?? `Cliente ${String(i).padStart(2, "0")}`,
        numero,
        numero,
        AHORA,
        AHORA,
      ],
    );
    await s.sql(
      "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, automatic, seen," +
        " last_interaction_at, created_at, updated_at) VALUES (?, ?, 'a1', 'whatsapp', 'active', ?, ?, ?, ?, ?)",
      [id, "k" + id, a.automatic ?? 1, a.noLeidos ? 0 : 1, cuando, AHORA, AHORA],
    );
    await s.sql(
      "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic, message_type," +
        " content, created_at, updated_at, orden) VALUES (?, ?, 'a1', ?, ?, 0, 'text', ?, ?, ?, 1)",
      [
        "m" + id,
        id,
        a.espera === false ? "outbound" : "inbound",
        a.espera === false ? "sent" : "received",
        `Hola, soy ${id}`,
        cuando,
        cuando,
      ],
    );
    if (a.noLeidos) {
      await s.sql("INSERT INTO dulvo_conversacion_no_leidos (conversacion_id, cantidad, updated_at) VALUES (?, ?, ?)", [
        id,
        a.noLeidos,
        AHORA,
      ]);
    }
  }
}

const filas = (p: Page) => p.locator("li[data-fila]");
const pestana = (p: Page, nombre: string) => p.getByRole("tab", { name: new RegExp(`^${nombre}`) });

async function idsVisibles(p: Page): Promise<string[]> {
  return filas(p).evaluateAll((li) => li.map((x) => x.getAttribute("data-fila") ?? ""));
}

async function desplazarAlFinal(p: Page): Promise<void> {
  await p.locator(".lista-desplazable").evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
}

describe("the conversation list over the real core", () => {
  it("loads 45 conversations in pages of 20, searches at once on a tab change and acts on a selection", async () => {
    const s = await abrir();
    const p = s.pagina;
    await p.screenshot({ path: rutaCaptura("lista-vacia.png") });

    await sembrar(s, 45, {
      3: { nombre: "Ana Rojas", automatic: 0, noLeidos: 3 },
      4: { nombre: "Mariana Solís" },
      6: { automatic: 0, noLeidos: 120 },
    });
    await recargar(p);
    await expect.poll(() => filas(p).count(), { timeout: POCO }).toBe(20);
    await expect.poll(() => pestana(p, "Todas").textContent()).toBe("Todas45");
    // The rows scroll inside a pane that ends at the window's edge, so the sentinel after them is out of the scroll
    // area until the owner scrolls: a pane as tall as its rows would keep it in view and read every page at once.
    const area = await p.locator(".lista-desplazable").evaluate((el) => ({
      alto: el.clientHeight,
      contenido: el.scrollHeight,
      fondo: el.getBoundingClientRect().bottom,
      ventana: window.innerHeight,
    }));
    expect(area.contenido).toBeGreaterThan(area.alto);
    expect(area.fondo).toBeLessThanOrEqual(area.ventana);
    await desplazarAlFinal(p);
    await expect.poll(() => filas(p).count(), { timeout: POCO }).toBe(40);
    await desplazarAlFinal(p);
    await expect.poll(() => filas(p).count(), { timeout: POCO }).toBe(45);
    expect(await idsVisibles(p)).toEqual(Array.from({ length: 45 }, (_, i) => `c${String(i + 1).padStart(2, "0")}`));
    await p.locator(".lista-desplazable").evaluate((el) => el.scrollTo({ top: 0 }));
    await p.screenshot({ path: rutaCaptura("lista-45-claro.png") });
    // "99+" for an unread count above 99.
    await expect.poll(() => p.locator('li[data-fila="c06"] .lista-insignia').textContent()).toBe("99+");

    // The keyboard: Down moves along the rows, the actions menu wraps and Escape gives the focus back.
    await p.locator('li[data-fila="c01"] .lista-fila-abrir').focus();
    await p.keyboard.press("ArrowDown");
    expect(await p.evaluate(() => document.activeElement?.closest("li")?.getAttribute("data-fila"))).toBe("c02");
    const acciones = p.getByRole("button", { name: "Más opciones" }).first();
    await acciones.click();
    await expect.poll(() => p.evaluate(() => document.activeElement?.textContent)).toBe("Más recientes primero");
    await p.keyboard.press("ArrowUp");
    await expect.poll(() => p.evaluate(() => document.activeElement?.textContent)).toBe("Seleccionar conversaciones");
    await p.keyboard.press("Escape");
    expect(await p.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Más opciones");
    // The filter panel opens 8 px under the actions button, aligned with its left edge and at most 416 px wide.
    await acciones.click();
    await p.getByRole("menuitem", { name: "Filtros…" }).click();
    const filtros = p.getByRole("dialog", { name: "Filtros" });
    await filtros.waitFor();
    const [boton, panel] = [await acciones.boundingBox(), await filtros.boundingBox()];
    expect(panel).toMatchObject({ x: boton!.x, y: boton!.y + boton!.height + 8, width: 416 });
    await p.screenshot({ path: rutaCaptura("lista-filtros-claro.png") });
    await filtros.getByRole("button", { name: "Cancelar" }).click();
    await filtros.waitFor({ state: "detached" });

    // "ana", then the tab before the pause in typing ends: the tab's list is searched at once, the old tab never.
    const antes = (await s.llamadas("dulvo_db_leer")).length;
    await p.getByRole("button", { name: "Keyword" }).click();
    await p.getByRole("searchbox", { name: "Palabra para buscar" }).fill("ana");
    await pestana(p, "Asignadas").click();
    await expect.poll(() => idsVisibles(p), { timeout: POCO }).toEqual(["c03"]);
    const otras = p.locator("li[data-fila-fuera]");
    await expect
      .poll(() => otras.evaluateAll((li) => li.map((x) => x.textContent)))
      .toEqual(["Mariana SolísLa atiende la IA"]);
    const lecturasLista = (await s.llamadas("dulvo_db_leer"))
      .slice(antes)
      .map((l) => l.args["consultas"] as { sql: string; params: unknown[] }[])
      .filter((c) => c.length === 2);
    const conAna = lecturasLista.filter((c) => c[0]!.params.includes("%ana%"));
    expect(conAna.length).toBeGreaterThan(0);
    expect(conAna.every((c) => c[0]!.sql.includes("c.automatic = 0"))).toBe(true);

    // Back to every conversation: select two automatic ones and hand them to a person.
    await p.getByRole("button", { name: "Limpiar búsqueda" }).click();
    // Another tab is another query: the list starts again at its first page.
    await pestana(p, "Todas").click();
    await expect.poll(() => filas(p).count(), { timeout: POCO }).toBe(20);
    await p.getByRole("button", { name: "Más opciones" }).first().click();
    await p.getByRole("menuitem", { name: "Seleccionar conversaciones" }).click();
    await p.locator('li[data-fila="c01"] .lista-fila-abrir').click();
    await p.locator('li[data-fila="c02"] .lista-fila-abrir').click();
    await p.getByText("2 seleccionados").waitFor();
    await p.locator(".lista-cabecera-seleccion").getByRole("button", { name: "Más opciones" }).click();
    await p.getByRole("menuitem", { name: "Transferir a humano" }).click();
    await p.getByText("2 conversaciones pasaron a atención humana.").waitFor({ timeout: POCO });
    const eventos = await select<{ conversacion_id: string; tipo: string; origen: string }>(
      s,
      "SELECT conversacion_id, tipo, origen FROM dulvo_control_eventos ORDER BY conversacion_id",
    );
    expect(eventos).toEqual([
      { conversacion_id: "c01", tipo: "toma", origen: "operador_lote" },
      { conversacion_id: "c02", tipo: "toma", origen: "operador_lote" },
    ]);
    await expect.poll(() => pestana(p, "Asignadas").textContent(), { timeout: POCO }).toBe("Asignadas4");

    // A batch that the store refuses puts the unread badges back.
    await p.getByRole("button", { name: "Más opciones" }).first().click();
    await p.getByRole("menuitem", { name: "Seleccionar conversaciones" }).click();
    await p.locator('li[data-fila="c03"] .lista-fila-abrir').click();
    await s.guionar("dulvo_db_execute", [{ error: "la base está ocupada" }]);
    await p.locator(".lista-cabecera-seleccion").getByRole("button", { name: "Más opciones" }).click();
    await p.getByRole("menuitem", { name: "Marcar como leído" }).click();
    await p.getByText("No se pudo aplicar la acción a las conversaciones seleccionadas.").waitFor({ timeout: POCO });
    await p.getByLabel("Mensajes sin abrir: 3").waitFor({ timeout: POCO });
    expect(await select(s, "SELECT cantidad FROM dulvo_conversacion_no_leidos WHERE conversacion_id = 'c03'")).toEqual([
      { cantidad: 3 },
    ]);
  });

  it("moves a conversation with a new customer message to the top and starts a new one that reaches the child", async () => {
    const s = await abrir({ canal: true, oscuro: true });
    const p = s.pagina;
    const dejar = (nombre: string, evento: unknown) => dejarEnEntrada(join(s.puente.datos, "canal"), nombre, evento);
    await sembrar(s, 6, { 4: { automatic: 0, espera: false } });
    dejar("vinculado", { accion: "vinculado", numero: "50670000000", nombre: "Muebles Sol" });
    await recargar(p);
    await expect.poll(() => idsVisibles(p), { timeout: POCO }).toEqual(["c01", "c02", "c03", "c04", "c05", "c06"]);
    await expect.poll(() => pestana(p, "Pendientes").textContent()).toBe("Pendientes0");

    dejar("cliente", {
      record: {
        key: { remoteJid: "50660000004@s.whatsapp.net", fromMe: false, id: "3EBLISTA01" },
        message: { conversation: "¿Siguen abiertos?" },
        messageTimestamp: Math.floor(Date.now() / 1000),
        pushName: "Cliente 04",
      },
    });
    let mensajeId = "";
    await expect
      .poll(
        async () => {
          const r = await select<{ id: string }>(
            s,
            "SELECT id FROM dulvo_mensajes WHERE conversacion_id = 'c04' AND direction = 'inbound' AND orden > 1",
          );
          mensajeId = r[0]?.id ?? "";
          return mensajeId;
        },
        { timeout: POCO, interval: 200 },
      )
      .not.toBe("");
    // The window hands the core's notice to the page as its shell bridge would.
    await p.evaluate(
      (carga) =>
        (window as unknown as { __TIRSA_DULVO_EVENTO__: (e: string, c: unknown) => void }).__TIRSA_DULVO_EVENTO__(
          "dulvo://transporte",
          carga,
        ),
      { conversacionId: "c04", mensajeId },
    );
    await expect.poll(() => idsVisibles(p), { timeout: POCO }).toEqual(["c04", "c01", "c02", "c03", "c05", "c06"]);
    await expect.poll(() => pestana(p, "Pendientes").textContent()).toBe("Pendientes1");
    await expect.poll(() => p.locator('li[data-fila="c04"] .lista-fila-vista').textContent()).toBe("¿Siguen abiertos?");
    await p.screenshot({ path: rutaCaptura("lista-oscuro.png") });

    await p.getByRole("button", { name: "Nuevo Chat" }).click();
    const numero = p.getByLabel("Número de teléfono");
    const validar = p.getByRole("button", { name: "Validar" });
    // Seven digits cannot be checked; only the digits of what is typed count.
    await numero.fill("888-8777");
    expect(await validar.isDisabled()).toBe(true);
    await numero.fill("+506 8888 7777");
    await validar.click();
    await p.getByText("El número está disponible: ya podés enviar el mensaje.").waitFor({ timeout: POCO });
    await p.getByLabel("Nombre del contacto").fill("Marta");
    await p.getByLabel("Mensaje").fill("Hola Marta, su pedido está listo");
    await p.screenshot({ path: rutaCaptura("lista-nueva-oscuro.png") });
    await p.getByRole("button", { name: "Enviar mensaje" }).click();
    await expect
      .poll(() => p.locator("section[data-abierta]").getAttribute("data-abierta"), { timeout: POCO })
      .not.toBe("");
    const [creada] = await select<{ id: string; automatic: number; jid: string; name: string }>(
      s,
      "SELECT c.id, c.automatic, k.jid, k.name FROM dulvo_conversaciones c JOIN dulvo_contactos k ON k.id = c.contacto_id" +
        " WHERE k.jid = '50688887777@s.whatsapp.net'",
    );
    expect(creada).toMatchObject({ automatic: 0, jid: "50688887777@s.whatsapp.net", name: "Marta" });
    expect(await p.locator("section[data-abierta]").getAttribute("data-abierta")).toBe(creada!.id);
    await expect.poll(() => idsVisibles(p), { timeout: POCO }).toContain(creada!.id);
    // The child echoes what it sent; the echo settles the outbox row as sent.
    await expect
      .poll(
        async () =>
          select<{ estado: string }>(
            s,
            "SELECT o.estado FROM dulvo_outbox o JOIN dulvo_mensajes m ON m.id = o.mensaje_id WHERE m.conversacion_id = ?",
            [creada!.id],
          ),
        { timeout: POCO, interval: 250 },
      )
      .toEqual([{ estado: "sent" }]);
  });
});
