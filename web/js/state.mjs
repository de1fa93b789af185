// What the page's parts share about the session. Everything else stays inside its own module.
export const state = {
  curId: null,              // identifier of the current diagram
  curName: '',              // its name, as last read
  html: '',                 // the current diagram's drawing
  // Folders made in this page: the service only knows folders that hold a diagram.
  localFolders: new Set(),
};
