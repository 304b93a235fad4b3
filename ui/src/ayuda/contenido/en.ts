import type { ContenidoAyuda } from "./tipos";

export const en: ContenidoAyuda = {
  titulo: "Tirsa Dulvo help",
  introduccion:
    "A short course to get the agent answering, fixes for the most common problems and answers to the questions people ask most.",
  duracion: "Basic course, about 25 minutes",
  interfaz: {
    contenido: "Course contents",
    progreso: "Your progress",
    leccion: "Lesson",
    anterior: "Previous",
    siguiente: "Next",
    marcar: "Mark as completed",
    completada: "Completed: unmark",
    resultado: "How you know it worked",
    consejo: "Tip",
    ejemplo: "Example",
    situacion: "The situation",
    comoTermina: "How it ends",
    antes: "Before",
    ahora: "With Tirsa Dulvo",
    glosario: "Glossary",
    glosarioIntro: "The words you will see in the app and what they mean.",
    cursoCompleto: "You finished the course! You now know everything you need to work with your agent.",
    buscar: "Search the help",
    buscarEjemplo: "For example: WhatsApp, document, e-mail",
    limpiarBusqueda: "Clear the search",
    sinResultados: "Nothing found with those words. Try another one.",
    resultados: "Results",
    secciones: {
      curso: "Course",
      problemas: "Problems",
      preguntas: "Questions",
      atajos: "Shortcuts",
      glosario: "Glossary",
      acerca: "About",
    },
    problemasIntro: "Find what you see and follow the steps in order: the first or second one usually solves it.",
    causa: "Why it happens",
    queHacer: "What to do",
    preguntasIntro: "What businesses using Tirsa Dulvo ask us most.",
    atajosIntro: "Keys that save you clicks.",
    atajoTeclas: "Keys",
    atajoHace: "What it does",
    atajoDonde: "Where",
    acercaIntro: "Tirsa Dulvo answers your customers with an AI agent that runs on this computer.",
    versionInstalada: "Installed version",
    actualizaciones:
      "The app looks for updates when it opens and tells you when there is a new one. You can also look now.",
    buscarActualizaciones: "Check for updates",
    limites: "What it does not do yet",
    avisarError: "Report a problem or suggest an improvement",
    avisarErrorNota:
      "Your message goes straight to the team that makes Tirsa Dulvo. Tell us what you did and what you saw.",
    tipoResultado: {
      leccion: "Lesson",
      problema: "Problem",
      pregunta: "Question",
      atajo: "Shortcut",
      termino: "Term",
    },
  },
  comparacion: {
    antes:
      "You answered every message by hand, repeated the same prices and opening hours all day, and night-time messages waited until morning.",
    ahora:
      "The agent answers at once with your business's information, hands you the conversations that need a person, and you review everything from one inbox.",
  },
  lecciones: [
    {
      id: "primeros-pasos",
      titulo: "Set up the basics in six steps",
      resumen:
        "The “Activate your agent” guide takes you through what the agent needs to answer: the installation, your account, the channels, the documents, the agent and the AI engine.",
      pasos: [
        "Open “Agents” in the top bar: the guide is there with its progress percentage.",
        "Open each pending step and complete it; the guide checks by itself what is already done.",
        "If a step says it could not be checked, try again in a few minutes: it does not mean something is wrong.",
        "When all six steps are done, the guide invites you to test the agent.",
      ],
      resultado: "The guide shows 100 % and “Operation”, “Test” and “Orvia” open.",
      consejo: "You do not have to do it all at once: the guide remembers the step where you stopped.",
    },
    {
      id: "canales",
      titulo: "Connect the places where customers write to you",
      resumen:
        "The agent answers on WhatsApp and, with your Tirsa account, also on Facebook, Instagram, TikTok and your website chat.",
      pasos: [
        "In the guide, open the channels step and choose WhatsApp.",
        "On the business phone, open WhatsApp, go to Linked devices and scan the code the app shows.",
        "For social networks, connect your Tirsa account and follow each network's steps.",
        "Look at the top bar: the WhatsApp light turns green once it is connected.",
      ],
      resultado: "A test message from another phone appears in “Operation”.",
      consejo: "Use a number you can afford to lose: the WhatsApp connection is unofficial.",
    },
    {
      id: "ensenar",
      titulo: "Teach it how your business works",
      resumen:
        "The agent answers with what you give it: the business context, the customer journey and your documents.",
      pasos: [
        "In Settings, General section, write in a few lines what you sell, to whom and how.",
        "In Customer Journey, describe how a sale moves from the first question to payment.",
        "In Documents, upload your price lists, policies and frequent questions.",
        "Wait until each document says it is ready before testing.",
      ],
      resultado: "When you ask for a price in “Test”, the agent answers with the one in your document.",
      ejemplo: {
        titulo: "A bakery",
        situacion: "At eleven at night a customer asks whether they make gluten-free cakes.",
        resultado:
          "The agent answers with the flavours and prices from the uploaded list and offers to take the order.",
      },
    },
    {
      id: "habilidades",
      titulo: "Set up the agent's Skills",
      resumen: "Skills are tasks the agent can do besides talking, such as booking or sending files.",
      pasos: [
        "In Settings, open Skills.",
        "Turn on only the ones your business uses and fill in what each one asks for.",
        "To send files, add them under Files to send with a clear description.",
        "Save and try each Skill in “Test”.",
      ],
      resultado: "In “Test”, when you ask for an appointment or a catalogue, the agent uses the Skill.",
      consejo: "A few well set-up Skills work better than many half-done ones.",
    },
    {
      id: "traspasos",
      titulo: "Decide when a person steps in",
      resumen:
        "Some conversations need someone from your team: a complaint, a large sale or a question the agent cannot answer.",
      pasos: [
        "In Settings, open the messages section and write when the agent must hand the conversation over.",
        "Give the WhatsApp number or e-mail address where you want the notice.",
        "Save the changes.",
      ],
      resultado: "When it is handed over, you get the notice and the conversation is marked in the inbox.",
      ejemplo: {
        titulo: "A complaint",
        situacion: "A customer writes that their order arrived broken.",
        resultado: "The agent apologises, says a person will take over, and you get the notice.",
      },
    },
    {
      id: "operacion",
      titulo: "Handle the day-to-day work",
      resumen: "“Operation” is the inbox with every conversation, the agent's and those waiting for a person.",
      pasos: [
        "Open “Operation”; Ctrl + F searches the conversations.",
        "Use the filters to see only those waiting for an answer.",
        "Open a conversation to read all of it and see why the agent answered what it did.",
        "To answer yourself, step in: the agent stops answering in that conversation.",
      ],
      resultado: "You always know which conversations are waiting and who is handling them.",
    },
    {
      id: "escribir",
      titulo: "Write as you do on WhatsApp",
      resumen: "The message bar works like WhatsApp's, with a few extra helps.",
      pasos: [
        "Enter sends and Shift + Enter starts a new line.",
        "Type / at the start to use your quick replies.",
        "Use the emoji button, attach files or record a voice note.",
        "What you leave unsent is kept as a draft.",
      ],
      resultado: "You answer faster and with your usual texts.",
      consejo: "Save as a quick reply anything you write more than three times a week.",
    },
    {
      id: "probar-resolver",
      titulo: "Test, adjust and improve the agent",
      resumen: "In “Test” you talk to the agent as if you were a customer, and nothing reaches your real customers.",
      pasos: [
        "Open “Test” and ask the questions you get most.",
        "If you do not like an answer, fix the document or the instructions and test again.",
        "Use the Agent engineer to ask for changes in plain words.",
        "In the inbox, use “Can I help?” on a real answer to improve it.",
      ],
      resultado: "The test answers say what you would say.",
      ejemplo: {
        titulo: "An old price",
        situacion: "In “Test” the agent gives last year's price.",
        resultado: "You upload the new list, delete the old one, and the next test gives the right price.",
      },
    },
    {
      id: "reportes",
      titulo: "Ask Orvia and get reports",
      resumen:
        "Orvia is your analyst: it answers questions about your conversations and customers with this computer's data.",
      pasos: [
        "Open “Orvia” and ask, for example, how many messages you got this week.",
        "To get a regular summary, create a scheduled report under the chat.",
        "Choose when it goes out and which e-mail or WhatsApp gets it; for e-mail, set up the notice e-mail first.",
        "Use “Send now” to see how it looks.",
      ],
      resultado: "The report arrives at the chosen time while the app is open.",
    },
  ],
  problemas: [
    {
      id: "ia-no-contesta",
      sintoma: "Messages arrive and the agent does not answer",
      causa:
        "Automatic replies are off, the agent has no AI engine available, or the conversation is in a person's hands.",
      pasos: [
        "Look at the AI light in the top bar: if it is off, turn automatic replies on.",
        "Open “Agents” and check the engine step: ChatGPT or Claude must be installed and signed in.",
        "Open the conversation: if a person is handling it, give it back to the agent.",
      ],
    },
    {
      id: "whatsapp-desconectado",
      sintoma: "WhatsApp stopped receiving messages",
      causa: "The phone closed the linked session or was offline for a long time.",
      pasos: [
        "Check that the business phone has internet and WhatsApp open.",
        "On the phone, go to Linked devices and see whether the computer is still listed.",
        "If it is not, open the channels step in “Agents” and scan the code again.",
      ],
    },
    {
      id: "qr-no-aparece",
      sintoma: "The code to link WhatsApp does not appear or expired",
      causa: "The code lasts a short time and is renewed; without internet it cannot be made.",
      pasos: [
        "Check the computer's internet connection.",
        "Close the channels step and open it again to ask for a new code.",
        "Scan it as soon as it appears, from Linked devices on the phone.",
      ],
    },
    {
      id: "propio-numero",
      sintoma: "I wrote to the business WhatsApp and nothing happened",
      causa: "If you write from the linked number itself, WhatsApp takes it as your own message, not a customer's.",
      pasos: ["Try from another phone with another number.", "To test without another phone, use “Test”."],
    },
    {
      id: "redes-no-llegan",
      sintoma: "Messages from Facebook, Instagram or the website chat do not arrive",
      causa: "Those channels go through your Tirsa account: the session expired or the page was not connected.",
      pasos: [
        "In Settings, open “Tirsa connection” and check that the account is connected.",
        "Connect the network again from the “Agents” guide.",
        "For the website chat, check that the code is still on your page.",
      ],
    },
    {
      id: "documento-trabado",
      sintoma: "A document is stuck on “Preparing” or “Failed”",
      causa: "The file is damaged, password-protected or an image that is hard to read.",
      pasos: [
        "Wait a few minutes: long documents take time.",
        "If it failed, open the file on the computer and check that it reads well.",
        "Delete it and upload it again, preferably as a PDF with text or as plain text.",
      ],
    },
    {
      id: "respuesta-desactualizada",
      sintoma: "The agent answers with an old price or policy",
      causa: "An old document is still loaded or the instructions hold the previous figure.",
      pasos: [
        "In Documents, delete the old version and upload the new one.",
        "Check the business context and the Customer Journey for old figures.",
        "Ask the same question in “Test”.",
      ],
    },
    {
      id: "correo-no-sale",
      sintoma: "Notices or reports do not arrive by e-mail",
      causa: "The notice e-mail is not set up, the password changed, or the messages land in spam.",
      pasos: [
        "In Settings, open “Notice e-mail” and use the test button.",
        "If your provider asks for it, use an app password instead of the normal one.",
        "Look for the messages in the spam folder and mark them as wanted.",
      ],
    },
    {
      id: "nota-voz-microfono",
      sintoma: "I cannot record a voice note",
      causa: "The computer has no microphone available or the system does not let the app use it.",
      pasos: [
        "In the system's sound settings, check that the microphone is connected and not muted.",
        "Close other programs that are using the microphone.",
        "Open the app again and retry.",
      ],
    },
    {
      id: "actualizacion-falla",
      sintoma: "The update does not finish",
      causa: "The download was cut or there is not enough disk space.",
      pasos: [
        "Check the internet connection and the free disk space.",
        "Close the app and open it again: the update is offered again.",
        "If it keeps failing, tell us from “Feedback”.",
      ],
    },
    {
      id: "cerrar-app",
      sintoma: "I closed the app and customers got no answer",
      causa: "The agent runs on this computer: with the app closed nobody answers.",
      pasos: [
        "Open the app again: pending messages are answered when it is back.",
        "In Settings, this computer's section, make the app open when you log in.",
        "Keep the computer from sleeping during business hours.",
      ],
    },
    {
      id: "lento",
      sintoma: "The app is slow or the computer gets hot",
      causa: "Preparing large documents and answering many conversations at once works the computer hard.",
      pasos: [
        "Wait until new documents finish preparing.",
        "Close programs you are not using while you work.",
        "If it does not improve, tell us from “Feedback” what you were doing.",
      ],
    },
  ],
  preguntas: [
    {
      id: "gratis",
      pregunta: "How much does Tirsa Dulvo cost?",
      respuesta:
        "The app is free. What you do pay for is your ChatGPT or Claude subscription, the AI engine the agent uses.",
    },
    {
      id: "un-agente",
      pregunta: "Can I have more than one agent or more than one number?",
      respuesta: "No: one agent and one WhatsApp per computer. For more, there is Tirsa Desk.",
    },
    {
      id: "donde-datos",
      pregunta: "Where are my data and conversations kept?",
      respuesta: "On this computer, in an encrypted file. The key is kept in the system keyring, not next to the file.",
    },
    {
      id: "app-cerrada",
      pregunta: "Does it answer if I close the app or turn off the computer?",
      respuesta:
        "No. The agent only answers while the app is open; what arrives meanwhile is answered when you open it again.",
    },
    {
      id: "otra-computadora",
      pregunta: "Can I use it on two computers at once?",
      respuesta: "Not with the same WhatsApp: the number is linked to one computer and the data live on it.",
    },
    {
      id: "que-ve-ia",
      pregunta: "What information do ChatGPT or Claude see?",
      respuesta:
        "What is needed to answer: the conversation, the agent's instructions and the parts of your documents that help with that answer.",
    },
    {
      id: "parar-todo",
      pregunta: "How do I stop the agent right away?",
      respuesta: "Turn automatic replies off with the AI light in the top bar. They come back when you turn it on.",
    },
    {
      id: "persona-vuelve",
      pregunta: "I handed a conversation to a person. Does it go back to the agent by itself?",
      respuesta: "No. It stays with the person until you give it back to the agent from the conversation.",
    },
    {
      id: "idioma-tema",
      pregunta: "How do I change the language or the dark theme?",
      respuesta: "With the language and theme buttons in the top bar. The app remembers your choice.",
    },
    {
      id: "imagenes-audio-cliente",
      pregunta: "Does the agent understand the photos and audio customers send?",
      respuesta: "Not yet: it answers text. When a photo or an audio arrives, a person should look at it.",
    },
    {
      id: "windows-mac",
      pregunta: "Does it work on Windows and Mac?",
      respuesta: "This version is for Linux. Ask on Tirsa's website about other computers.",
    },
    {
      id: "avisar-error",
      pregunta: "I found a bug. Whom do I tell?",
      respuesta: "Use “Feedback” in the top bar: the message goes straight to the team that makes the app.",
    },
  ],
  atajos: [
    { teclas: ["Enter"], hace: "Sends the message", donde: "Message bar, “Test”, “Orvia” and the engineer" },
    { teclas: ["Shift", "Enter"], hace: "New line without sending", donde: "Message bar and “Test”" },
    { teclas: ["/"], hace: "Opens the quick replies", donde: "Message bar, at the start of the text" },
    { teclas: ["↑ ↓"], hace: "Moves through quick replies and results", donde: "Open quick-reply list" },
    {
      teclas: ["↑ ↓"],
      hace: "Moves to the conversation or message above or below; Home and End go to the first and the last",
      donde: "Conversation list and chat messages",
    },
    { teclas: ["Esc"], hace: "Closes the window, menu or open list", donde: "Settings, pop-ups, emojis, filters" },
    { teclas: ["Esc"], hace: "Clears the search; with the search empty it closes the window", donde: "This help" },
    { teclas: ["Tab"], hace: "Moves to the next button or field", donde: "The whole app" },
    {
      teclas: ["← →"],
      hace: "Changes tab",
      donde: "Tabs of the inbox, of this help and of the engineer, and the buttons of each conversation in the list",
    },
    { teclas: ["Mod", "F"], hace: "Opens the conversation search", donde: "“Operation”, with the inbox in view" },
    { teclas: ["Mod", ","], hace: "Opens Settings", donde: "The whole app" },
    { teclas: ["F1"], hace: "Opens this help", donde: "The whole app" },
    { teclas: ["Mod", "+"], hace: "Makes text larger (remembered next time)", donde: "The whole app" },
    { teclas: ["Mod", "-"], hace: "Makes text smaller", donde: "The whole app" },
    { teclas: ["Mod", "0"], hace: "Back to the actual text size", donde: "The whole app" },
  ],
  limites: [
    "The agent only answers while the app is open. If you close Tirsa Dulvo or the computer shuts down, messages wait unanswered until you open it again.",
    "The WhatsApp connection uses an unofficial channel. WhatsApp may block the number: use a number you can afford to lose.",
    "One agent and one WhatsApp per computer. For more, Tirsa Desk.",
    "The agent answers text: it does not yet understand customers' photos or audio.",
    "Voice notes go out on WhatsApp only.",
  ],
  glosario: [
    { termino: "Agent", explicacion: "The AI assistant that answers your customers on behalf of your business." },
    {
      termino: "Automatic replies (AI)",
      explicacion: "The switch that lets the agent answer. Off, nothing answers by itself.",
    },
    {
      termino: "Channel",
      explicacion: "A place customers write from: WhatsApp, Facebook, Instagram, TikTok or your website.",
    },
    { termino: "Conversation", explicacion: "All the messages with one customer on one channel." },
    { termino: "Step in", explicacion: "Taking a conversation to answer yourself; the agent stops answering in it." },
    {
      termino: "Document",
      explicacion: "A file of yours (prices, policies, catalogue) the agent takes its answers from.",
    },
    {
      termino: "Customer Journey",
      explicacion: "The steps a customer goes through from the first question to the purchase.",
    },
    {
      termino: "Hand over to a person",
      explicacion: "When the agent leaves the conversation to someone on your team and tells you.",
    },
    { termino: "Follow-up", explicacion: "A message the agent sends by itself to a customer who stopped answering." },
    { termino: "Skill", explicacion: "An extra task the agent can do, such as booking or sending a file." },
    { termino: "Quick reply", explicacion: "A saved text you insert by typing / in the message bar." },
    { termino: "Tag", explicacion: "A coloured mark to sort conversations and contacts." },
    { termino: "Agent analysis", explicacion: "The explanation of why the agent answered what it did." },
    {
      termino: "Agent engineer",
      explicacion: "An assistant that changes the agent's settings from what you ask in plain words.",
    },
    {
      termino: "Orvia",
      explicacion: "The analyst that answers questions about your activity and sends scheduled reports.",
    },
    {
      termino: "Tirsa connection",
      explicacion: "Your account in Tirsa's cloud, needed for social networks and the website chat.",
    },
  ],
};
