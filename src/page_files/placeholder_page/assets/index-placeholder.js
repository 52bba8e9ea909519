// Stand-in until the control page is built into the program: one call through the bridge.
const answer = document.getElementById('answer')
document.getElementById('list-windows').addEventListener('click', async () => {
  try {
    answer.textContent = JSON.stringify(await window.tarnly.invoke('list_windows'))
  } catch (error) {
    answer.textContent = `error: ${error}`
  }
})
