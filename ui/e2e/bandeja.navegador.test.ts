// The inbox over the real core and the simulated WhatsApp child: drafts kept with growing revisions, a manual
// send through the outbox that reaches the child, a send refused by the store, and quitting or closing the window
// with a draft that could not be written.

import { createHash } from "node:crypto";
import { readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { crearBase } from "../src/datos/base";
import { cuerpoDeArchivo } from "../src/datos/contenedores";
import { sembrarMensajes } from "../src/datos/prueba/semillaBandeja";
import { AHORA, bandejaConCliente, caja, enviosAlHijo, filas, NUMERO } from "./conversacionSembrada";
import { abrirSesion, POCO, recargar, rutaCaptura, usarNavegador } from "./navegador";
import { usarNubeFalsa } from "./nubeEnNavegador";

const sesion = usarNavegador();

/** Opens the conversation again after a reload, so that the thread reads what the store now holds. */
async function reabrir(p: Page): Promise<void> {
  await recargar(p);
  await p.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });
  await p.getByText("Lucía Pérez").first().click({ timeout: POCO });
  await p.locator("[data-cabecera]").getByText("Lucía Pérez").waitFor({ timeout: POCO });
}

describe("the inbox over the real core", () => {
  it("keeps the draft with growing revisions, sends through the outbox, and the child receives the text", async () => {
    const s = await sesion({ canal: true });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = await bandejaConCliente(s, testigo);

    await caja(p).pressSequentially("Hola Lucía", { delay: 15 });
    const borrador = () =>
      filas(s, "SELECT contenido, revision FROM dulvo_borradores WHERE conversacion_id = 'c1' AND origen = 'local'");
    await expect.poll(async () => (await borrador())[0]?.["contenido"], { timeout: POCO }).toBe("Hola Lucía");
    const primera = Number((await borrador())[0]!["revision"]);
    await caja(p).pressSequentially(", ya está", { delay: 15 });
    await expect.poll(async () => (await borrador())[0]?.["contenido"], { timeout: POCO }).toBe("Hola Lucía, ya está");
    expect(Number((await borrador())[0]!["revision"])).toBeGreaterThan(primera);
    await p.screenshot({ path: rutaCaptura("bandeja-borrador.png") });

    await caja(p).press("Enter");
    await expect
      .poll(() =>
        filas(
          s,
          "SELECT m.content AS texto, m.direction AS dir, o.idempotency_key = m.id AS idem FROM dulvo_mensajes m" +
            " JOIN dulvo_outbox o ON o.mensaje_id = m.id WHERE m.conversacion_id = 'c1'",
        ),
      )
      .toEqual([{ texto: "Hola Lucía, ya está", dir: "outbound", idem: 1 }]);
    // The optimistic bubble gives way to the stored message in the thread, and the draft is emptied.
    await expect.poll(() => p.locator("[data-optimista]").count(), { timeout: POCO }).toBe(0);
    await p.locator(".bandeja-transcripto").getByText("Hola Lucía, ya está").waitFor({ timeout: POCO });
    await expect.poll(async () => (await borrador())[0]?.["contenido"], { timeout: POCO }).toBe("");
    await expect
      .poll(() => enviosAlHijo(testigo).some((e) => e.texto === "Hola Lucía, ya está"), { timeout: POCO })
      .toBe(true);
    await p.screenshot({ path: rutaCaptura("bandeja-enviado.png") });
  });

  it("lets an owner without a cloud account answer by hand, keeping the draft under the local owner", async () => {
    const s = await sesion({ canal: true });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = await bandejaConCliente(s, testigo, false);
    await expect.poll(() => caja(p).isEnabled(), { timeout: POCO }).toBe(true);
    await caja(p).pressSequentially("Sin cuenta", { delay: 15 });
    await expect
      .poll(() => filas(s, "SELECT owner_scope, contenido FROM dulvo_borradores WHERE conversacion_id = 'c1'"), {
        timeout: POCO,
      })
      .toEqual([{ owner_scope: JSON.stringify(["propietario", "local"]), contenido: "Sin cuenta" }]);
    expect(await p.locator("[data-borradores-error]").count()).toBe(0);
    await caja(p).press("Enter");
    await expect.poll(() => enviosAlHijo(testigo).some((e) => e.texto === "Sin cuenta"), { timeout: POCO }).toBe(true);
    await p.screenshot({ path: rutaCaptura("bandeja-sin-cuenta.png") });
  });

  it("focuses the list's search on Control+F while the inbox is shown", async () => {
    const s = await sesion();
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    await p.keyboard.press("Control+f");
    const campo = p.getByRole("searchbox", { name: "Palabra para buscar" });
    await campo.waitFor({ timeout: POCO });
    await expect.poll(() => campo.evaluate((e) => e === document.activeElement)).toBe(true);
    await campo.fill("Lucía");
    await caja(p).focus();
    await p.keyboard.press("Control+f");
    await expect.poll(() => campo.evaluate((e) => e === document.activeElement)).toBe(true);
    await p.screenshot({ path: rutaCaptura("bandeja-buscar.png") });
  });

  it("retries a send that did not leave and settles one whose outcome is unknown, through the real outbox", async () => {
    const s = await sesion({ canal: true });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = await bandejaConCliente(s, testigo);
    const ensayo = (ajustes: object) =>
      writeFileSync(join(s.puente.datos, "canal", "ensayo.json"), JSON.stringify({ testigo, ...ajustes }));
    const outbox = (texto: string) =>
      filas(
        s,
        "SELECT o.mensaje_id AS id, o.estado, o.last_error AS error FROM dulvo_outbox o" +
          " JOIN dulvo_mensajes m ON m.id = o.mensaje_id WHERE m.content = ?",
        [texto],
      );
    const refusedOnce = (texto: string) =>
      expect.poll(() => enviosAlHijo(testigo).some((e) => e.texto === texto), { timeout: POCO }).toBe(true);

    // The child refuses both sends; the pump then gives one up and loses the echo of the other.
    ensayo({ resultado_envio: "rechazado" });
    for (const texto of ["Primero", "Segundo"]) {
      await caja(p).fill(texto);
      await caja(p).press("Enter");
      await refusedOnce(texto);
    }
    await s.sql(
      "UPDATE dulvo_outbox SET estado = 'failed', last_error = 'rechazado: prueba' WHERE mensaje_id = (SELECT id FROM dulvo_mensajes WHERE content = 'Primero')",
    );
    await s.sql(
      "UPDATE dulvo_outbox SET estado = 'ambiguous' WHERE mensaje_id = (SELECT id FROM dulvo_mensajes WHERE content = 'Segundo')",
    );
    ensayo({});
    await reabrir(p);

    const primera = p.locator("[data-burbuja]").filter({ hasText: "Primero" });
    await primera.getByRole("button", { name: "Reintentar" }).click({ timeout: POCO });
    await expect.poll(async () => (await outbox("Primero"))[0]?.["estado"], { timeout: POCO }).toBe("sent");

    const segunda = p.locator("[data-burbuja]").filter({ hasText: "Segundo" });
    await segunda.getByText("No sabemos si este mensaje salió", { exact: false }).waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("bandeja-envio-ambiguo.png") });
    await segunda.getByRole("button", { name: "Dar por no enviado" }).click();
    await expect
      .poll(async () => (await outbox("Segundo"))[0], { timeout: POCO })
      .toMatchObject({
        estado: "failed",
        error: "El operador resolvió no reenviar un envío de resultado desconocido.",
      });
    // The thread shows the settled row at once: the retry is offered without reopening.
    await segunda.getByRole("button", { name: "Reintentar" }).waitFor({ timeout: POCO });

    // A retry of a row that changed behind the thread is refused and shown, and changes nothing.
    await s.sql(
      "UPDATE dulvo_outbox SET estado = 'pending', last_error = NULL WHERE mensaje_id = (SELECT id FROM dulvo_mensajes WHERE content = 'Segundo')",
    );
    await segunda.getByRole("button", { name: "Reintentar" }).click();
    await expect
      .poll(async () => (await s.llamadas("dulvo_ui_registrar_fallo")).map((l) => String(l.args["detalle"])), {
        timeout: POCO,
      })
      .toContainEqual(expect.stringContaining("ya no está en «no salió»: no se reintentó"));
    await p.screenshot({ path: rutaCaptura("bandeja-reintento.png") });
  });

  it("keeps the reasoning view's mode to the conversation it was turned on in", async () => {
    const s = await sesion();
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    await s.sql(
      "INSERT INTO dulvo_contactos (id, canal, jid, name, phone, whatsapp, created_at, updated_at)" +
        " VALUES ('k2', 'whatsapp', '50688003344@s.whatsapp.net', 'Mario Soto', '50688003344', '50688003344', ?, ?)",
      [AHORA, AHORA],
    );
    await s.sql(
      "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, automatic, seen, last_interaction_at," +
        " created_at, updated_at) VALUES ('c2', 'k2', 'a1', 'whatsapp', 'active', 0, 1, ?, ?, ?)",
      [AHORA, AHORA, AHORA],
    );
    await reabrir(p);
    const boton = p.locator("[data-cabecera] .cerebro-boton, .conv-acciones .cerebro-boton").first();
    await boton.click({ timeout: POCO });
    await expect.poll(() => boton.getAttribute("aria-pressed"), { timeout: POCO }).toBe("true");
    await p.getByText("Mario Soto").first().click();
    await p.locator("[data-cabecera]").getByText("Mario Soto").waitFor({ timeout: POCO });
    await expect.poll(() => boton.getAttribute("aria-pressed"), { timeout: POCO }).toBe("false");
  });

  it("shows the customer's WhatsApp picture, the initial when it does not load, and asks again after that", async () => {
    const s = await sesion({ canal: true });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = await bandejaConCliente(s, testigo);
    // The picture host answers from the test itself: nothing leaves the machine.
    const PNG = Buffer.from(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
      "base64",
    );
    let rotasServidas = 0;
    await p.route("https://pps.whatsapp.net/**", (ruta) => {
      if (ruta.request().url().endsWith("/buena.png"))
        return ruta.fulfill({ status: 200, contentType: "image/png", body: PNG });
      rotasServidas++;
      return ruta.fulfill({ status: 404, body: "" });
    });
    const ensayo = (foto: string) =>
      writeFileSync(join(s.puente.datos, "canal", "ensayo.json"), JSON.stringify({ testigo, foto }));
    const avatar = p.locator("[data-cabecera] .conv-avatar");
    // The channel child may still be starting on a loaded machine, and a page that got no answer keeps "no picture"
    // for a minute: the page is opened only once the channel gives the address the test just set.
    const canalDa = async (foto: string) => {
      ensayo(foto);
      await expect
        .poll(() => s.puente.invocar("dulvo_canal_foto_perfil", { jid: NUMERO + "@s.whatsapp.net" }), {
          timeout: POCO,
        })
        .toBe(foto);
    };

    await canalDa("https://pps.whatsapp.net/v/rota.png");
    await reabrir(p);
    // The broken address was fetched and its picture has gone: only then does the channel change its answer.
    await expect
      .poll(async () => rotasServidas > 0 && (await avatar.locator("img").count()) === 0 && avatar.textContent(), {
        timeout: POCO,
      })
      .toBe("L");

    // The address that failed was forgotten: opening the conversation again asks the channel anew.
    await canalDa("https://pps.whatsapp.net/v/buena.png");
    await p.locator(".bandeja-transcripto").click({ button: "right", position: { x: 4, y: 4 } });
    await p.getByRole("menuitem", { name: "Cerrar chat" }).click({ timeout: POCO });
    await p.getByText("Lucía Pérez").first().click({ timeout: POCO });
    await expect
      .poll(
        async () =>
          (await avatar.locator("img").count()) === 1 &&
          (await avatar.locator("img").evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth)),
        { timeout: POCO },
      )
      .toBe(1);
    await expect.poll(() => p.locator(".ficha-foto img").count(), { timeout: POCO }).toBe(1);
    await p.screenshot({ path: rutaCaptura("bandeja-foto-perfil.png") });
  });

  it("shows a send refused by the store as a rejected bubble whose text can be recovered", async () => {
    const s = await sesion();
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    await caja(p).fill("Para un agente borrado");
    await s.sql("UPDATE dulvo_agentes SET deleted_at = ? WHERE id = 'a1'", [AHORA]);
    await caja(p).press("Enter");
    const rechazada = p.locator('[data-optimista]:has(.hilo-optimista[data-estado="fallo"])');
    await rechazada.waitFor({ timeout: POCO });
    await p.getByRole("alert").filter({ hasText: "No se pudo guardar el mensaje." }).waitFor({ timeout: POCO });
    expect(await filas(s, "SELECT id FROM dulvo_mensajes")).toEqual([]);
    // The failure is recorded through the core after the alert is drawn, not before.
    await expect
      .poll(
        async () => (await s.llamadas("dulvo_ui_registrar_fallo")).some((l) => l.args["clase"] === "inbox_enviar"),
        { timeout: POCO },
      )
      .toBe(true);
    await p.screenshot({ path: rutaCaptura("bandeja-rechazado.png") });

    await rechazada.getByRole("button", { name: "Recuperar el texto" }).click();
    await expect.poll(() => caja(p).inputValue()).toBe("Para un agente borrado");
    await expect.poll(() => rechazada.count()).toBe(0);
  });

  it("takes a rejected reply back with its quote only while the quoted message is loaded in the thread", async () => {
    const s = await sesion();
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    // One page more than the thread reads at first; the newest quotes the second, so its quote loads the rest.
    for (let i = 1; i <= 25; i++) {
      await s.sql(
        "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic, message_type," +
          " content, metadata, created_at, updated_at, orden) VALUES (?, 'c1', 'a1', 'inbound', 'received', 0, 'text'," +
          " ?, ?, ?, ?, ?)",
        [
          "q" + String(i),
          "mensaje q" + String(i),
          i === 25 ? JSON.stringify({ quoted_message_id: "q2" }) : null,
          new Date(Date.parse(AHORA) - (26 - i) * 60_000).toISOString(),
          AHORA,
          i,
        ],
      );
    }
    await reabrir(p);
    const burbuja = (id: string) => p.locator(`[data-burbuja="${id}"]`);
    const cargarTodo = async () => {
      await burbuja("q25").locator(".hilo-cita").click({ timeout: POCO });
      await burbuja("q2").waitFor({ timeout: POCO });
    };
    await cargarTodo();
    // The jump to the quoted message scrolls the thread; a menu opened while it moves closes with the scroll, so the
    // owner's right-click is repeated until the menu stays.
    const responder = p.getByRole("menuitem", { name: "Responder" });
    await expect
      .poll(
        async () => {
          await burbuja("q2").click({ button: "right" });
          return responder.isVisible();
        },
        { timeout: POCO },
      )
      .toBe(true);
    await responder.click();
    await p.locator(".compositor-cita").getByText("mensaje q2").waitFor({ timeout: POCO });

    await s.sql("UPDATE dulvo_agentes SET deleted_at = ? WHERE id = 'a1'", [AHORA]);
    await caja(p).fill("Sobre lo primero");
    await caja(p).press("Enter");
    const rechazada = p.locator('[data-optimista]:has(.hilo-optimista[data-estado="fallo"])');
    await rechazada.waitFor({ timeout: POCO });
    await s.sql("UPDATE dulvo_agentes SET deleted_at = NULL WHERE id = 'a1'");

    // Opened again, the thread holds only its last page: the quoted message is not there.
    await p.locator(".bandeja-transcripto").click({ button: "right", position: { x: 4, y: 4 } });
    await p.getByRole("menuitem", { name: "Cerrar chat" }).click({ timeout: POCO });
    await p.getByText("Lucía Pérez").first().click({ timeout: POCO });
    await burbuja("q25").waitFor({ timeout: POCO });
    expect(await burbuja("q2").count()).toBe(0);
    const recuperar = rechazada.getByRole("button", { name: "Recuperar el texto" });
    await expect.poll(() => recuperar.isDisabled(), { timeout: POCO }).toBe(true);
    await rechazada
      .getByText("El mensaje que citaste no está en la parte cargada del hilo.", { exact: false })
      .waitFor();

    await cargarTodo();
    await expect.poll(() => recuperar.isDisabled(), { timeout: POCO }).toBe(false);
    await recuperar.click();
    await expect.poll(() => caja(p).inputValue()).toBe("Sobre lo primero");
    await p.locator(".compositor-cita").getByText("mensaje q2").waitFor({ timeout: POCO });
  });

  it("archives the open conversation from its header and restores it from there", async () => {
    const s = await sesion();
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    const cabecera = p.locator("[data-cabecera]");
    const archivadas = () => filas(s, "SELECT stable_id FROM dulvo_conversaciones_archivadas");

    await cabecera.getByRole("button", { name: "Archivar", exact: true }).click({ timeout: POCO });
    const dialogo = p.getByRole("alertdialog", { name: "¿Archivar conversación?" });
    await dialogo.getByText("La conversación con Lucía Pérez saldrá de la bandeja.", { exact: false }).waitFor();
    await dialogo.getByRole("button", { name: "Archivar" }).click();
    await p.getByText("Conversación archivada").waitFor({ timeout: POCO });
    expect(await archivadas()).toEqual([{ stable_id: "c1" }]);
    // Archiving the open conversation closes it.
    await expect.poll(() => cabecera.count(), { timeout: POCO }).toBe(0);

    await p.getByRole("tab", { name: "Archivadas" }).click();
    await p.getByText("Lucía Pérez").first().click({ timeout: POCO });
    await cabecera.getByRole("button", { name: "Desarchivar" }).click({ timeout: POCO });
    await p
      .getByRole("alertdialog", { name: "¿Desarchivar conversación?" })
      .getByRole("button", { name: "Desarchivar" })
      .click({ timeout: POCO });
    await p.getByText("Conversación desarchivada").waitFor({ timeout: POCO });
    expect(await archivadas()).toEqual([]);
    // The list changed, so the header asks again and offers the other action.
    await cabecera.getByRole("button", { name: "Archivar", exact: true }).waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("bandeja-archivo-cabecera.png") });
  });

  it("fits a window zoomed to 150 %: the header's controls stay inside, nothing scrolls the page, and the settings list stays put", async () => {
    const s = await sesion();
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    // A 1200 × 800 window at 150 %.
    await p.setViewportSize({ width: 800, height: 533 });
    const pagina = () =>
      p.evaluate(() => {
        const d = document.documentElement;
        return { ancho: d.scrollWidth - d.clientWidth, alto: d.scrollHeight - d.clientHeight };
      });
    expect(await pagina()).toEqual({ ancho: 0, alto: 0 });
    const ajustes = p.getByRole("button", { name: "Abrir la configuración" });
    const caja = await ajustes.boundingBox();
    expect(caja && caja.x + caja.width <= 800 && caja.y + caja.height <= 533).toBe(true);
    await p.screenshot({ path: rutaCaptura("bandeja-zoom-150.png") });

    await ajustes.click();
    const riel = p.locator(".ajustes-riel");
    await riel.waitFor({ timeout: POCO });
    const antes = await riel.boundingBox();
    const secciones = riel.getByRole("button");
    for (let i = 0; i < (await secciones.count()); i++) {
      await secciones.nth(i).click();
      expect(await riel.boundingBox()).toEqual(antes);
    }
    expect(await pagina()).toEqual({ ancho: 0, alto: 0 });
    await p.screenshot({ path: rutaCaptura("ajustes-zoom-150.png") });
  });

  it("warns about a draft that could not be written when quitting, and a second press quits", async () => {
    const s = await sesion();
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    await s.guionar("dulvo_salir_confirmar", [{ ok: null }]);
    await s.guionar("dulvo_db_execute", [{ error: "disco lleno" }]);
    await caja(p).fill("No se guarda");
    await p.getByRole("alert").filter({ hasText: "No se pudo guardar el borrador." }).waitFor({ timeout: POCO });

    await p.evaluate(() =>
      (window as unknown as { __TIRSA_DULVO_EVENTO__: (e: string, c: unknown) => void }).__TIRSA_DULVO_EVENTO__(
        "dulvo://salir-pedido",
        null,
      ),
    );
    const dialogo = p.getByRole("alertdialog", { name: "¿Salir de Tirsa Dulvo?" });
    await dialogo.getByRole("button", { name: "Salir y apagar la IA" }).click({ timeout: POCO });
    await dialogo.getByText("Hay un borrador que no se pudo guardar.").waitFor({ timeout: POCO });
    expect(await s.llamadas("dulvo_salir_confirmar")).toEqual([]);
    await p.screenshot({ path: rutaCaptura("bandeja-salir-borrador.png") });
    await dialogo.getByRole("button", { name: "Salir y apagar la IA" }).click();
    await expect.poll(async () => (await s.llamadas("dulvo_salir_confirmar")).length, { timeout: POCO }).toBe(1);
  });

  it("brings the hidden window back when it was closed with a draft that could not be written, and not otherwise", async () => {
    const s = await sesion();
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    await s.guionar("plugin:window|show", [{ ok: null }]);
    const cerrar = () =>
      p.evaluate(() =>
        (window as unknown as { __TIRSA_DULVO_EVENTO__: (e: string, c: unknown) => void }).__TIRSA_DULVO_EVENTO__(
          "dulvo://cierre-pedido",
          null,
        ),
      );
    const guardado = () =>
      filas(s, "SELECT contenido FROM dulvo_borradores WHERE conversacion_id = 'c1'").then((f) => f[0]?.["contenido"]);

    // A draft that reached the store: the window stays hidden.
    await caja(p).fill("Se guarda");
    await expect.poll(guardado, { timeout: POCO }).toBe("Se guarda");
    await cerrar();

    // A draft the store refuses, closed while its slow write may still be running: the close waits for it, and the
    // window comes back with the warning; the first close, with nothing unsaved, asked for nothing.
    await s.guionar("dulvo_db_execute", [{ error: "disco lleno", demoraMs: 300 }]);
    await caja(p).fill("No se guarda");
    await cerrar();
    await expect.poll(async () => (await s.llamadas("plugin:window|show")).length, { timeout: POCO }).toBe(1);
    expect((await s.llamadas("plugin:window|show"))[0]?.args).toEqual({ label: "main" });
    await p.getByRole("alert").filter({ hasText: "No se pudo guardar el borrador." }).waitFor({ timeout: POCO });
    expect(await caja(p).inputValue()).toBe("No se guarda");
  });
});

/** The one file under `carpeta` whose name starts with `prefijo`, searched through its sub-folders. */
function archivoEn(carpeta: string, prefijo: string): string | null {
  for (const e of readdirSync(carpeta, { withFileTypes: true })) {
    const ruta = join(carpeta, e.name);
    if (e.isDirectory()) {
      const dentro = archivoEn(ruta, prefijo);
      if (dentro) return dentro;
    } else if (e.name.startsWith(prefijo)) return ruta;
  }
  return null;
}

// A tiny real PNG (1x1), enough for the store's checks and the child's lent file.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
  "base64",
);

describe("the composer's shortcuts and stickers over the real core", () => {
  it("saves a shortcut with its picture, pastes and sends both, refuses a second command, and sends the text alone when the picture is gone", async () => {
    const s = await sesion({ canal: true });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = await bandejaConCliente(s, testigo);
    const cuerpo = "¡Hola! ¿En qué te ayudo?";

    await p.getByRole("tab", { name: "Atajos" }).click({ timeout: POCO });
    const dialogo = p.getByRole("dialog", { name: "Gestionar Atajos" });
    await dialogo.getByRole("button", { name: "Nuevo" }).click();
    await p.getByPlaceholder("Ej: Saludo inicial").fill("Saludo");
    await p.getByPlaceholder("hola").fill("hola");
    await p.getByPlaceholder("Escribe el mensaje que se enviará...").fill(cuerpo);
    await p
      .locator("[data-imagen-atajo-archivo]")
      .setInputFiles({ name: "logo.png", mimeType: "image/png", buffer: PNG });
    await p.getByText("Imagen adjunta (logo.png)").waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("atajos-dialogo.png") });
    await p.getByRole("button", { name: "Guardar Atajo" }).click();
    await p.locator('[data-atajo="hola"]').waitFor({ timeout: POCO });

    await dialogo.getByRole("button", { name: "Nuevo" }).click();
    await p.getByPlaceholder("Ej: Saludo inicial").fill("Otro");
    await p.getByPlaceholder("hola").fill("Hola");
    await p.getByPlaceholder("Escribe el mensaje que se enviará...").fill("Otra cosa");
    await p.getByRole("button", { name: "Guardar Atajo" }).click();
    await p.getByRole("alert").filter({ hasText: "Ya tenés una respuesta con ese atajo." }).waitFor({ timeout: POCO });
    await p.getByRole("button", { name: "Cancelar" }).click();
    await p.getByRole("button", { name: "Descartar" }).click();
    await p.keyboard.press("Escape");
    await dialogo.waitFor({ state: "detached", timeout: POCO });

    await caja(p).pressSequentially("/HÓLA", { delay: 15 });
    await p.locator("[data-sugerencias-atajos]").getByText("Saludo").waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("atajos-sugerencias.png") });
    await caja(p).press("Enter");
    await expect.poll(() => caja(p).inputValue(), { timeout: POCO }).toBe(cuerpo);
    await p.getByText("Lo que escribas en la caja va como pie de foto.").waitFor({ timeout: POCO });
    await caja(p).press("Enter");
    const alHijo = () =>
      readFileSync(testigo, "utf8")
        .trim()
        .split("\n")
        .map((l) => JSON.parse(l) as Record<string, unknown>);
    await expect
      .poll(() => enviosAlHijo(testigo).length > 0 && alHijo().find((e) => e["medio_bytes"] === PNG.length), {
        timeout: POCO,
      })
      .toMatchObject({ texto: cuerpo });

    const guardada = archivoEn(s.puente.datos, "atajo-");
    expect(guardada).not.toBeNull();
    rmSync(guardada!);
    // The child has the message before the page has the core's answer, and the box stays disabled until then: keys
    // typed meanwhile would go nowhere.
    await expect.poll(() => caja(p).isEnabled(), { timeout: POCO }).toBe(true);
    await caja(p).pressSequentially("/hola", { delay: 15 });
    await p.locator("[data-sugerencias-atajos]").getByText("Saludo").waitFor({ timeout: POCO });
    await caja(p).press("Enter");
    await p
      .getByText("No se pudo cargar la imagen del atajo «Saludo». Todavía no se envió nada.")
      .waitFor({ timeout: POCO });
    await p.getByRole("button", { name: "Enviar sin la imagen" }).click();
    await expect
      .poll(
        () =>
          alHijo()
            .filter((e) => e["texto"] === cuerpo)
            .map((e) => e["medio_bytes"] ?? null),
        { timeout: POCO },
      )
      .toEqual([PNG.length, null]);
  });

  it("refuses a sticker over 500 KB, keeps one of 500,000 bytes, sends it to the child, and adds a received one from its bubble", async () => {
    const s = await sesion({ canal: true });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = await bandejaConCliente(s, testigo);
    await p.getByRole("button", { name: "Emojis y stickers" }).click({ timeout: POCO });
    await p.getByRole("tab", { name: "Mis stickers" }).click();
    await p.getByText("Todavía no tenés stickers. Subí el primero.").waitFor({ timeout: POCO });
    const subir = (bytes: number) =>
      p.locator("[data-subir-sticker]").setInputFiles({
        name: "gato.webp",
        mimeType: "image/webp",
        buffer: Buffer.concat([Buffer.from("RIFF\0\0\0\0WEBPVP8 "), Buffer.alloc(bytes - 16)]),
      });
    await subir(512_001);
    await p.getByRole("alert").filter({ hasText: "Pesa demasiado. El máximo es 500 KB." }).waitFor({ timeout: POCO });
    await subir(500_000);
    const celda = p.getByRole("button", { name: "gato", exact: true });
    await celda.waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("stickers-mios.png") });
    await celda.click();
    await expect
      .poll(() => enviosAlHijo(testigo).map((e) => (e as Record<string, unknown>)["medio_bytes"]), { timeout: POCO })
      .toEqual([500_000]);
    await p.getByRole("button", { name: "Emojis y stickers" }).click();
    await p.getByRole("tab", { name: "Stickers", exact: true }).click();
    await p.locator("[data-recientes]").getByRole("button", { name: "gato" }).waitFor({ timeout: POCO });
    await p.keyboard.press("Escape");

    // A sticker the customer sent joins the library from its bubble, named after the day it came.
    const recibido = Buffer.concat([Buffer.from("RIFF\0\0\0\0WEBPVP8 "), Buffer.alloc(984)]);
    const ruta = (await s.puente.invocar(
      "dulvo_fs_guardar_binario",
      cuerpoDeArchivo("medios", "recibido.webp", recibido) as never,
    )) as string;
    await sembrarMensajes(crearBase(s.puente.invocar), [
      {
        id: "st1",
        conversacion: "c1",
        agente: "a1",
        // After the sticker just sent, which holds the first place.
        orden: 100,
        direction: "inbound",
        content: null,
        creado: AHORA,
        tipo: "sticker",
        media: {
          path: ruta,
          mime: "image/webp",
          size: recibido.length,
          sha256: createHash("sha256").update(recibido).digest("hex"),
        },
      },
    ]);
    await reabrir(p);
    await p.getByTitle("Agregar a mis stickers").click({ timeout: POCO });
    await p.getByTitle("Agregado a tus stickers").waitFor({ timeout: POCO });
    await p.getByRole("button", { name: "Emojis y stickers" }).click();
    await p.getByRole("tab", { name: "Mis stickers" }).click();
    await p.getByRole("button", { name: "Sticker del 2026-12-16", exact: true }).waitFor({ timeout: POCO });
  });
});

describe("sending a location over the real core and the fake cloud", () => {
  const e = usarNubeFalsa("tl-ubicacion-e2e-");

  it("marks typed coordinates without a search, searches once near the owner, and the child receives the place", async () => {
    const s = await abrirSesion(e.navegador, { canal: true, nube: e.ajustesNube });
    e.abiertas.push(s);
    await s.contexto.grantPermissions(["geolocation"], { origin: s.origen });
    await s.contexto.setGeolocation({ latitude: 9.9281, longitude: -84.0907 });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = await bandejaConCliente(s, testigo);
    const minted = await e.nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", {
      sub: "u-1",
    });
    await s.sql(
      "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, ?, ?)",
      [minted.access_token, minted.refresh_token, new Date(Date.now() + 3_600_000).toISOString(), AHORA, AHORA],
    );
    const busquedas = async () =>
      (await e.nube.registro()).filter((r) => r.servidor === "bandeja" && r.ruta.startsWith("/chat/location/search?"));

    await p.getByRole("button", { name: "Enviar ubicación" }).click({ timeout: POCO });
    const dialogo = p.getByRole("dialog", { name: "Enviar una ubicación" });
    const mapa = dialogo.getByRole("application");
    const estado = dialogo.getByRole("status");
    // The device's position places the map at zone zoom without marking it.
    await expect.poll(() => mapa.getAttribute("data-zoom"), { timeout: POCO }).toBe("13");
    await expect
      .poll(
        () => mapa.locator("img").evaluateAll((imgs) => imgs.some((i) => (i as HTMLImageElement).naturalWidth > 0)),
        {
          timeout: POCO,
        },
      )
      .toBe(true);

    const caja = (await mapa.boundingBox())!;
    const arrastrar = async (dx: number) => {
      await p.mouse.move(caja.x + caja.width / 2, caja.y + caja.height / 2);
      await p.mouse.down();
      await p.mouse.move(caja.x + caja.width / 2 + dx, caja.y + caja.height / 2);
      await p.mouse.up();
    };
    await arrastrar(5);
    await expect(estado.textContent()).resolves.toBe("Todavía no marcaste ningún punto.");
    await arrastrar(3);
    await expect.poll(() => estado.textContent(), { timeout: POCO }).toMatch(/^Punto marcado: /);

    const busqueda = dialogo.getByRole("combobox", { name: "Dirección o lugar" });
    await busqueda.fill("9.93,-84.08");
    await busqueda.press("Enter");
    await expect.poll(() => estado.textContent(), { timeout: POCO }).toBe("Punto marcado: 9.93, -84.08");
    expect(Number(await mapa.getAttribute("data-zoom"))).toBeGreaterThanOrEqual(16);
    expect(await busquedas()).toEqual([]);

    await busqueda.fill("San José");
    await dialogo.getByRole("option").first().waitFor({ timeout: POCO });
    const hechas = await busquedas();
    expect(hechas).toHaveLength(1);
    expect(Object.keys(Object.fromEntries(new URL("https://x" + hechas[0]!.ruta).searchParams)).sort()).toEqual([
      "lang",
      "lat",
      "lng",
      "q",
    ]);
    expect(hechas[0]!.cabeceras["authorization"]).toBe(`Bearer ${minted.access_token}`);
    await p.screenshot({ path: rutaCaptura("ubicacion-dialogo.png") });
    await busqueda.press("ArrowDown");
    await busqueda.press("Enter");
    await expect.poll(() => estado.textContent(), { timeout: POCO }).toBe("Punto marcado: 9.932, -84.079");
    await dialogo.getByRole("button", { name: "Enviar ubicación" }).click();
    await dialogo.waitFor({ state: "detached", timeout: POCO });

    await expect
      .poll(
        async () =>
          (await filas(s, "SELECT content, message_type FROM dulvo_mensajes WHERE conversacion_id = 'c1'"))[0] ?? null,
        { timeout: POCO },
      )
      .toEqual({
        message_type: "location",
        content:
          "[Se envió una ubicación] Parque Central — Avenida 2, San José, Costa Rica · 9.932, -84.079 · https://www.google.com/maps?q=9.932,-84.079",
      });
    await expect
      .poll(
        () =>
          readFileSync(testigo, "utf8")
            .split("\n")
            .filter((l) => l !== "")
            .map((l) => JSON.parse(l) as Record<string, unknown>)
            .find((l) => l["ubicacion_lat"] !== undefined) ?? null,
        { timeout: POCO },
      )
      .toMatchObject({ ubicacion_lat: 9.932, ubicacion_lng: -84.079 });

    // The same dialog in the dark theme.
    await p.emulateMedia({ colorScheme: "dark" });
    await p.getByRole("button", { name: "Enviar ubicación" }).click();
    await expect.poll(() => mapa.getAttribute("data-zoom"), { timeout: POCO }).toBe("13");
    await p.screenshot({ path: rutaCaptura("ubicacion-dialogo-oscuro.png") });
    await p.keyboard.press("Escape");
    await dialogo.waitFor({ state: "detached", timeout: POCO });
  });
});
