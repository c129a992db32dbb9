// Answers the page's theme as the completion value of its evaluation: "dark" when the root
// element has the class "dark", else "light".

(() => {
  try {
    const root = document.documentElement;
    return root.classList.contains("dark") ? "dark" : "light";
  } catch (_) {
    return "light";
  }
})()
