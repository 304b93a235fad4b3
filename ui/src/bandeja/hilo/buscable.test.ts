import { describe, expect, it } from "vitest";

import type { Mensaje } from "../../datos/mensajes";
import { textoBuscable } from "./buscable";
import { textoPlano } from "./formato";

const mensaje = (id: string, content: string, messageType = "text") => ({ id, content, messageType }) as Mensaje;

describe("the searched text of a message", () => {
  it("is its formatting read once, however many searches run over the thread", () => {
    const hilo = [mensaje("a", "Hola **mundo**"), mensaje("b", "*sin* cerrar *"), mensaje("c", "**foto**", "image")];
    let lecturas = 0;
    const contando = (t: string) => {
      lecturas++;
      return textoPlano(t);
    };
    for (let tecla = 0; tecla < 20; tecla++) {
      expect(hilo.map((m) => textoBuscable(m, contando))).toEqual(["Hola mundo", "sin cerrar *", "**foto**"]);
    }
    expect(lecturas).toBe(2);
  });
});
