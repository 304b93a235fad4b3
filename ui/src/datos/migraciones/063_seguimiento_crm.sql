-- Follow-up requests received from the CRM, and the events sent back to it (a repeated event key is a no-op).

-- up

CREATE TABLE dulvo_crm_seguimientos (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  plan_id TEXT NOT NULL CHECK (length(plan_id) BETWEEN 1 AND 80),
  paso INTEGER NOT NULL CHECK (paso >= 1),
  tipo TEXT NOT NULL CHECK (tipo IN ('borrador', 'envio')),
  canal TEXT NOT NULL DEFAULT 'whatsapp' CHECK (canal IN ('whatsapp', 'email')),
  conversacion_id TEXT REFERENCES dulvo_conversaciones (id) ON DELETE CASCADE,
  referencia TEXT NOT NULL DEFAULT '',
  texto TEXT NOT NULL DEFAULT '',
  contexto TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(contexto) AND json_type(contexto) = 'object'),
  estado TEXT NOT NULL CHECK (estado IN ('recibido', 'listo', 'encolado', 'enviado', 'omitido')),
  motivo TEXT NOT NULL DEFAULT '',
  mensaje_id TEXT,
  seq INTEGER NOT NULL,
  respondido_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (plan_id, paso, tipo)
)

CREATE INDEX dulvo_crm_seguimientos_estado ON dulvo_crm_seguimientos (estado, updated_at)

CREATE TABLE dulvo_crm_salidas (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  tipo TEXT NOT NULL CHECK (tipo IN ('seguimiento_resultado', 'seguimiento_permiso', 'seguimiento_respuesta')),
  evento TEXT NOT NULL UNIQUE CHECK (length(evento) > 0),
  cuerpo TEXT NOT NULL CHECK (json_valid(cuerpo) AND json_type(cuerpo) = 'object'),
  estado TEXT NOT NULL CHECK (estado IN ('en_espera', 'enviada', 'entregada')),
  seq INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  enviada_at TEXT,
  entregada_at TEXT
)

CREATE INDEX dulvo_crm_salidas_estado ON dulvo_crm_salidas (estado, updated_at)

-- down

DROP INDEX dulvo_crm_salidas_estado

DROP TABLE dulvo_crm_salidas

DROP INDEX dulvo_crm_seguimientos_estado

DROP TABLE dulvo_crm_seguimientos
