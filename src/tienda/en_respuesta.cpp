/*
 * Adapts the store turn to the interface the reply workers call. fabrica_con yields a maker of
 * EnRespuesta objects, and each turno call builds a linked store, has preparar_con do the work and
 * reduces the outcome to a cola::TurnoTienda. The worker later hands that same value back to
 * texto_final, so what the final text needs must travel inside it.
 */
#include "src/tienda/en_respuesta.h"

#include "src/tienda/tienda_agente.h"

namespace tienda_agente {

namespace {

class EnRespuesta final : public cola::Tienda {
 public:
  EnRespuesta(std::shared_ptr<tl_db::DbOwner> db, Enlace enlace) : db_(std::move(db)), enlace_(std::move(enlace)) {}

  std::expected<cola::TurnoTienda, std::string> turno(const cola::Tarea& tarea, std::string_view turno,
                                                      const std::vector<std::string>& textos,
                                                      const std::vector<presupuesto::Mensaje>& historial,
                                                      const std::function<bool()>& vigente, bool prueba,
                                                      const derivacion::Motor& motor,
                                                      persona::Persona& persona) override {
    // Built anew for each turn and dropped at its end; the Enlace must return a store, since the
    // pointer is dereferenced at once.
    const auto servicio = enlace_(*db_);
    const auto t = preparar_con(*db_, *servicio, tarea.pedido.agente_id, tarea.pedido.conversacion_id, turno, textos,
                                tienda_agente::historial(historial), prueba, vigente, motor, persona);
    if (!t) return std::unexpected(t.error());
    return para_la_respuesta(*t);
  }

  // Rebuilds a tienda::Turno with just the status text and the purchase, the two fields
  // tienda_agente::texto_final reads. If that function comes to read another field, it has to be
  // carried here too.
  std::string texto_final(std::string texto, const cola::TurnoTienda& tienda) override {
    tienda::Turno t;
    t.texto_compra = tienda.estado;
    t.compra = tienda.compra;
    return tienda_agente::texto_final(std::move(texto), t);
  }

 private:
  std::shared_ptr<tl_db::DbOwner> db_;
  Enlace enlace_;
};

}  // namespace

cola::TurnoTienda para_la_respuesta(const tienda::Turno& turno) {
  cola::TurnoTienda r;
  // With the store out of play the default value goes back, without flujo set.
  if (!en_juego(turno)) return r;
  r.flujo = true;
  // Left unset when prices come from the documents, although the material below still carries the
  // store's text.
  if (turno.precios_de_tienda) r.datos = turno.fuente;
  agente_nuevo::Material material;
  sumar_material(material, turno);
  r.material = std::move(material.entradas);
  r.estado = turno.texto_compra;
  r.compra = turno.compra;
  return r;
}

cola::FabricaDeTienda fabrica() {
  return fabrica_con([](tl_db::DbOwner& db) -> std::unique_ptr<tienda::Servicio> {
    return std::make_unique<tienda::TirsaNube>(tienda::TirsaNube::nueva(db));
  });
}

cola::FabricaDeTienda fabrica_con(Enlace enlace) {
  return [enlace = std::move(enlace)](std::shared_ptr<tl_db::DbOwner> db) -> std::unique_ptr<cola::Tienda> {
    return std::make_unique<EnRespuesta>(std::move(db), enlace);
  };
}

}  // namespace tienda_agente
